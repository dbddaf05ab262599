/*
 * Checks the parts of the feedback dialog that need no window: composing the text, listing the
 * form fields, judging the server's reply and validating the e-mail address. The functions take
 * plain values and return plain values, so the tests are mostly tables of input and expected
 * result. The composing test chains two functions as a caller would, feeding the joined memo text
 * into the step that puts the opinion in front.
 */
#include "dialogs/feedback_composer.h"

#include <gtest/gtest.h>

#include "dialogs/email_pattern.h"

namespace tessellor::dialogs {
namespace {

// One row for both steps: memoText is expected after joining the lines, feedback after adding the
// opinion.
struct ComposeCase {
    const char* name;
    Opinion opinion;
    std::vector<std::string> lines;
    std::string memoText;
    std::string feedback;
};

class ComposeTest : public testing::TestWithParam<ComposeCase> {};

// The second step gets the result of the first and not the expected text, so an error in joining
// shows in both checks.
TEST_P(ComposeTest, PrefixesTheOpinionAndJoinsTrimmedLines) {
    const ComposeCase& c = GetParam();
    const std::string memo = feedbackMemoText(c.lines);
    EXPECT_EQ(memo, c.memoText);
    EXPECT_EQ(composeFeedbackText(c.opinion, memo), c.feedback);
}

// The lines are joined with CR LF first and then only the ends of the whole text are trimmed: "a",
// "", " b " becomes "a\r\n\r\n b", with the space before b kept. Spaces and control characters
// below them are trimmed, but \x7f is not, and it protects the space before it. The opinion is
// followed by a single CR, even when no text comes after it. The lambda turns each row's name into
// the test name, so names must be unique and use letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeTest,
    testing::Values(
        ComposeCase{"DislikeTwoWords",
                    Opinion::Dislike,
                    {"Too slow"},
                    "Too slow",
                    "I dislike it!\rToo slow"},
        ComposeCase{"LikeLinesJoinedWithCrLf",
                    Opinion::Like,
                    {"  first", "second", ""},
                    "first\r\nsecond",
                    "I like it!\rfirst\r\nsecond"},
        ComposeCase{"NoOpinionNoPrefix", Opinion::None, {"\tword\t"}, "word", "word"},
        ComposeCase{
            "InnerBlankLinesKept", Opinion::None, {"a", "", " b "}, "a\r\n\r\n b", "a\r\n\r\n b"},
        ComposeCase{"OnlyBlanksIsEmpty", Opinion::Like, {"   ", "", "\t "}, "", "I like it!\r"},
        ComposeCase{
            "ControlCharactersTrimmed", Opinion::None, {"\x01\x1f x \x7f"}, "x \x7f", "x \x7f"},
        ComposeCase{
            "NonAsciiKept", Opinion::None, {" g\xc3\xbczel "}, "g\xc3\xbczel", "g\xc3\xbczel"}),
    [](const testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

// The values are still raw here, with spaces and CR as they are. Without an address there is no
// email field at all, rather than an empty one.
TEST(FeedbackFieldsTest, InOrderWithAddressOnlyWhenGiven) {
    EXPECT_EQ(feedbackFields("QUORBEL - Tessellor", "1.4", "I dislike it!\rToo slow", ""),
              (std::vector<std::string>{"cmd=feedback", "appname=QUORBEL - Tessellor",
                                        "version=1.4", "feedback=I dislike it!\rToo slow"}));
    EXPECT_EQ(feedbackFields("T", "2.0", "x", "me@example.com"),
              (std::vector<std::string>{"cmd=feedback", "appname=T", "version=2.0", "feedback=x",
                                        "email=me@example.com"}));
}

// White space around the reply does not matter, but what remains must be exactly OK in capitals.
// Text that merely contains it, such as an HTML page or "NOT OK", does not count as delivered.
TEST(FeedbackDeliveredTest, OnlyOkAfterTrimmingCounts) {
    const std::vector<std::pair<std::string, bool>> replies{{"OK", true},
                                                            {"OK\r\n", true},
                                                            {"OK\n", true},
                                                            {"  OK  ", true},
                                                            {"\r\n\r\nOK", true},
                                                            {"\tOK\r", true},
                                                            {"ok", false},
                                                            {"OK.", false},
                                                            {"", false},
                                                            {"O K", false},
                                                            {"OK\nOK", false},
                                                            {"NOT OK", false},
                                                            {"<html>OK</html>", false}};
    // The quotes in the failure text make leading and trailing blanks visible.
    for (const auto& [reply, delivered] : replies)
        EXPECT_EQ(isFeedbackDelivered(reply), delivered) << '"' << reply << '"';
}

// The address is a C string, so it ends at the first NUL; that case has a test of its own below.
struct AddressCase {
    const char* address;
    bool valid;
};

class EmailPatternTest : public testing::TestWithParam<AddressCase> {};

TEST_P(EmailPatternTest, MatchesTheWholeAddress) {
    EXPECT_EQ(isValidEmailAddress(GetParam().address), GetParam().valid) << GetParam().address;
}

// The rows fix a deliberately simple pattern. Before the @ a single dot will do, and underscores
// are allowed only there. The part after it needs a dot with something in front, and may contain
// double dots or begin with a hyphen, but it must not end in a dot or hyphen. A line break
// anywhere rejects the address, so a valid first line is not enough.
INSTANTIATE_TEST_SUITE_P(
    Addresses, EmailPatternTest,
    testing::Values(
        // accepted
        AddressCase{"user@example.com", true}, AddressCase{"a@mail.example.co.uk", true},
        AddressCase{"first.last+tag@example.org", true}, AddressCase{".@example.com", true},
        AddressCase{"a@-example.com", true}, AddressCase{"a@example.c..om", true},
        AddressCase{"A_B-9@X9.Z", true}, AddressCase{"a@b.-c", true},
        // rejected
        AddressCase{"", false}, AddressCase{"a@examplecom", false},
        AddressCase{"a@example.com-", false}, AddressCase{"a@example.com.", false},
        AddressCase{"a b@example.com", false}, AddressCase{"a@exa mple.com", false},
        AddressCase{"a@example.c om", false}, AddressCase{" a@example.com", false},
        AddressCase{"a@exam_ple.com", false}, AddressCase{"a@example.co_m", false},
        AddressCase{"j\xc3\xb6rg@example.com", false}, AddressCase{"a@b\xc3\xa9.com", false},
        AddressCase{"@example.com", false}, AddressCase{"a@.com", false},
        AddressCase{"a@@example.com", false}, AddressCase{"a@example.com\n", false},
        AddressCase{"a@example.com\nb@example.com", false}));

TEST(EmailPatternTest, EmbeddedNulIsRejected) {
    EXPECT_FALSE(isValidEmailAddress(std::string_view("a@b.cd\0e", 8)));
}

}  // namespace
}  // namespace tessellor::dialogs
