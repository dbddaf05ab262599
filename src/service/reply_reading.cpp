#include "service/reply_reading.h"

#include "base/ascii.h"

namespace tessellor::service {

std::string ReplyTag(const std::string& line, const std::string& tag) {
    if (line.empty() || tag.empty())
        return {};
    const std::string name = base::lowerAscii(tag);
    const std::string opening = "<" + name + ">";
    const std::string closing = "</" + name + ">";
    if (line.size() < opening.size() + closing.size())
        return {};
    if (line.compare(0, opening.size(), opening) != 0 ||
        line.compare(line.size() - closing.size(), closing.size(), closing) != 0)
        return {};
    return line.substr(opening.size(), line.size() - opening.size() - closing.size());
}

std::vector<std::string> splitReplyLines(const std::string& reply) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < reply.size()) {
        const std::size_t end = reply.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(reply.substr(start));
            break;
        }
        lines.push_back(reply.substr(start, end - start));
        start = end + 1;
        if (reply[end] == '\r' && start < reply.size() && reply[start] == '\n')
            ++start;
    }
    return lines;
}

}  // namespace tessellor::service
