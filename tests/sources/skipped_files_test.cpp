#include "sources/skipped_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellor::sources {
namespace {

std::vector<SkippedFile> numbered(int count) {
    std::vector<SkippedFile> files;
    for (int i = 1; i <= count; ++i)
        files.push_back({"/p/" + std::to_string(i) + ".png", "bad"});
    return files;
}

std::string numberedLines(int from, int to) {
    std::string lines;
    for (int i = from; i <= to; ++i)
        lines += (i == from ? "" : "\r") + ("/p/" + std::to_string(i) + ".png: bad");
    return lines;
}

TEST(SkippedFilesMessageTest, OneLinePerFileThenACount) {
    const struct {
        const char* name;
        std::vector<SkippedFile> skipped;
        std::string message;
    } cases[] = {
        {"none", {}, ""},
        {"reason without the file",
         {{"/p/a.txt", "Unknown picture file extension (.txt)"}},
         "/p/a.txt: Unknown picture file extension (.txt)"},
        {"reason naming the file",
         {{"/p/b.png", "Cannot read picture \"/p/b.png\": it is cut short"}},
         "Cannot read picture \"/p/b.png\": it is cut short"},
        // A name that is only the start of this file's path is not this file.
        {"reason naming a different file",
         {{"/p/b.png", "Cannot read \"/p/b.pn\""}},
         "/p/b.png: Cannot read \"/p/b.pn\""},
        {"bytes that are not UTF-8 kept as they are",
         {{"/p/caf\xe9.png", "Cannot read picture \"/p/caf\xe9.png\": no"}, {"/p/x\xff", "r"}},
         "Cannot read picture \"/p/caf\xe9.png\": no\r/p/x\xff: r"},
        {"twenty, all named", numbered(20), numberedLines(1, 20)},
        {"twenty-one", numbered(21), numberedLines(1, 20) + "\rand 1 more"},
        {"a thousand", numbered(1000), numberedLines(1, 20) + "\rand 980 more"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skippedFilesMessage(c.skipped), c.message) << c.name;
}

}  // namespace
}  // namespace tessellor::sources
