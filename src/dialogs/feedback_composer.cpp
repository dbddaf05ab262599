#include "dialogs/feedback_composer.h"

namespace tessellor::dialogs {

namespace {

bool isBlank(char ch) {
    return static_cast<unsigned char>(ch) <= 0x20;
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += lines[i];
    }
    return joined;
}

// Lines end at CR LF, at a lone CR and at a lone LF.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

std::string trimControls(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

std::string feedbackMemoText(const std::vector<std::string>& lines) {
    return trimControls(joinLines(lines, "\r\n"));
}

std::string composeFeedbackText(Opinion opinion, const std::string& memoText) {
    switch (opinion) {
        case Opinion::Like:
            return "I like it!\r" + memoText;
        case Opinion::Dislike:
            return "I dislike it!\r" + memoText;
        case Opinion::None:
            break;
    }
    return memoText;
}

std::vector<std::string> feedbackFields(const std::string& appTitle, const std::string& appVersion,
                                        const std::string& feedbackText, const std::string& email) {
    std::vector<std::string> fields{"cmd=feedback", "appname=" + appTitle, "version=" + appVersion,
                                    "feedback=" + feedbackText};
    if (!email.empty())
        fields.push_back("email=" + email);
    return fields;
}

bool isFeedbackDelivered(std::string_view reply) {
    return trimControls(joinLines(splitLines(reply), "\r\n")) == "OK";
}

}  // namespace tessellor::dialogs
