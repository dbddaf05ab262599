#pragma once

#include <string>
#include <vector>

namespace tessellor::service {

// The value that `line` carries between "<tag>" and "</tag>" (the tag name lower-cased, the
// line compared exactly), or empty text. Nothing is trimmed.
std::string ReplyTag(const std::string& line, const std::string& tag);

// The reply's lines, split at CR LF, at a lone CR and at a lone LF. A break at the very end
// starts no further line, so an empty reply has no lines.
std::vector<std::string> splitReplyLines(const std::string& reply);

}  // namespace tessellor::service
