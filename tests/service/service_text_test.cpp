// The text rules of the service exchange: form bodies, reply lines and tags, numbers, the
// stored address and the settings key name.
#include <gtest/gtest.h>

#include <optional>

#include "service/address_scrambler.h"
#include "service/form_encoding.h"
#include "service/reply_reading.h"
#include "service/update_check.h"
#include "service/whole_number.h"

namespace tessellor::service {
namespace {

TEST(FormEncoding, EncodesEachNameAndValue) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"~!'()", "%7E%21%27%28%29"},
        {"&=+%/?#", "%26%3D%2B%25%2F%3F%23"},
        {"\r\n\t", "%0D%0A%09"},
        {"\xC3\xA7\xE2\x82\xAC", "%C3%A7%E2%82%AC"},  // UTF-8 bytes, upper-case hex
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeFormComponent(c.text), c.encoded) << c.text;
}

TEST(FormEncoding, SplitsEntriesAtTheirFirstEqualsSign) {
    EXPECT_EQ(encodeFormBody({"cmd=check", "guid=", "text=a=b c", "=v", "bare"}),
              "cmd=check&guid=&text=a%3Db+c&=v&bare");
    EXPECT_EQ(encodeFormBody({}), "");
}

TEST(ReplyTag, ReadsOnlyAWholeTaggedLine) {
    struct Case {
        std::string line;
        std::string tag;
        std::string value;
    };
    const Case cases[] = {
        {"<version>2.1</version>", "version", "2.1"},
        {"<version>2.1</version>", "VERSION", "2.1"},  // the tag name is lower-cased
        {"<Version>2.1</Version>", "version", ""},     // the line is not
        {"<version>2.1</version> ", "version", ""},
        {" <version>2.1</version>", "version", ""},
        {"<version>", "version", ""},
        {"<version>2.1</version>", "", ""},
        {"", "version", ""},
        {"<version></version>", "version", ""},
        {"<important>  keep spaces </important>", "important", "  keep spaces "},
        {"<url>http://x/<b></url>", "url", "http://x/<b>"},
        {"<result>1</version>", "result", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplyTag(c.line, c.tag), c.value) << c.line << " / " << c.tag;
}

TEST(ReplyLines, SplitAtCrLfCrAndLf) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string reply;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitReplyLines(c.reply), c.lines) << c.reply;
}

TEST(WholeNumber, FollowsTheStoredNumberRules) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"5", 5},
        {"  12", 12},
        {"+7", 7},
        {"-3", -3},
        {"$1F", 31},
        {"0x1f", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"12 ", std::nullopt},
        {"1a", std::nullopt},
        {"1 4", std::nullopt},
        {"14a", std::nullopt},
        {"\t1", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseWholeNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(AddressScrambler, RoundTripsAndHidesTheAddress) {
    for (const std::string address : {"", "http://www.example.com/download/tessellor-2.0.exe",
                                      "https://x/\xC3\xA7", "aaaaaaaaaaaaaaaa"}) {
        const std::string stored = obscureAddress(address);
        EXPECT_EQ(stored.size(), address.size() * 2);
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("687474703A"), std::string::npos) << "plain \"http:\" in " << stored;
        EXPECT_EQ(revealAddress(stored), address);
    }
    const std::string stored = obscureAddress("aaaa");
    EXPECT_NE(stored.substr(0, 2), stored.substr(2, 2));
}

TEST(AddressScrambler, TextThatDoesNotDecodeReadsEmpty) {
    const std::string good = obscureAddress("http://x/");
    for (const std::string& bad :
         {good.substr(1), "ZZ" + good, std::string("G1"), std::string("http://x/")})
        EXPECT_EQ(revealAddress(bad), "") << bad;
    // Decoding to bytes that are not UTF-8 text reads empty as well: find such a stored text.
    bool found = false;
    for (int byte = 0; byte < 256 && !found; ++byte) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const std::string stored = {kHex[byte >> 4], kHex[byte & 15]};
        found = revealAddress(stored).empty();
    }
    EXPECT_TRUE(found);
}

TEST(SettingsKeyName, IsTheUpperCaseMd5OfTheAsciiTitle) {
    // Known digests; every UTF-16 unit outside ASCII counts as "?".
    EXPECT_EQ(settingsKeyName(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(settingsKeyName("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(settingsKeyName("\xC3\xA7"), settingsKeyName("?"));
    EXPECT_EQ(settingsKeyName("\xF0\x9F\x98\x80"), settingsKeyName("??"));  // two UTF-16 units
}

}  // namespace
}  // namespace tessellor::service
