#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessellor::dialogs {

enum class Opinion { None, Like, Dislike };

// Removes every leading and trailing character at or below U+0020 (controls and spaces).
std::string trimControls(std::string_view text);

// The memo's lines joined with CR LF and trimmed: empty means there is nothing to send.
std::string feedbackMemoText(const std::vector<std::string>& lines);

// The opinion's caption and one carriage return, then the memo text.
std::string composeFeedbackText(Opinion opinion, const std::string& memoText);

// The request fields, in the order the service reads them; "email=" only with an address.
std::vector<std::string> feedbackFields(const std::string& appTitle, const std::string& appVersion,
                                        const std::string& feedbackText, const std::string& email);

// Whether the service's reply acknowledges the feedback: "OK" once line breaks and the
// surrounding blanks are set aside.
bool isFeedbackDelivered(std::string_view reply);

}  // namespace tessellor::dialogs
