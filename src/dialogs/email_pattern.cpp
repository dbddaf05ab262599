#include "dialogs/email_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace tessellor::dialogs {

namespace {

constexpr char kPattern[] = R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$)";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

Code compilePattern() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // DOLLAR_ENDONLY: "$" must not accept an address followed by a line feed.
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                            PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr));
    if (!code)
        throw std::logic_error("the e-mail pattern does not compile");
    return code;
}

const pcre2_code* pattern() {
    static const Code code = compilePattern();
    return code.get();
}

}  // namespace

bool isValidEmailAddress(std::string_view address) {
    if (address.empty())
        return false;
    const pcre2_code* code = pattern();
    // Match data per call: the test may run on any thread.
    const MatchData match(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!match)
        return false;
    const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(address.data()),
                                   address.size(), 0, PCRE2_NOTEMPTY, match.get(), nullptr);
    if (result < 0)
        return false;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(match.get());
    return span[0] == 0 && span[1] == address.size();
}

}  // namespace tessellor::dialogs
