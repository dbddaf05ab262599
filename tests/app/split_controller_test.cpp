// A "Split All" run's decisions and texts without a window: which rows go, what a failing
// picture does, and what the boxes say.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/split_controller.h"
#include "app/split_run_report.h"

namespace {

using tessellor::app::FailureChoice;
using tessellor::app::SplitController;
using tessellor::app::SplitRunReport;

std::vector<std::string> numberedNames(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back("p" + std::to_string(i) + ".jpg");
    return names;
}

struct LinesCase {
    int names;
    std::string ending;  // of the lines; the whole text for a short list
};

class PictureLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(PictureLinesTest, TwentyNamesAtMostThenACount) {
    const std::string lines = tessellor::app::pictureLines(numberedNames(GetParam().names));
    ASSERT_GE(lines.size(), GetParam().ending.size());
    EXPECT_EQ(lines.substr(lines.size() - GetParam().ending.size()), GetParam().ending);
    EXPECT_EQ(lines.find('\n'), std::string::npos);  // carriage returns only
}

INSTANTIATE_TEST_SUITE_P(Counts, PictureLinesTest,
                         ::testing::Values(LinesCase{0, ""}, LinesCase{1, "p1.jpg"},
                                           LinesCase{2, "p1.jpg\rp2.jpg"},
                                           LinesCase{20, "\rp19.jpg\rp20.jpg"},
                                           LinesCase{21, "\rp20.jpg\rand 1 more"},
                                           LinesCase{1234, "\rp20.jpg\rand 1214 more"}));

TEST(SplitRunReportTest, TextsOfTheBoxes) {
    EXPECT_EQ(tessellor::app::unreadableRowsQuestion({"/a/x.png", "/b/<y>.jpg"}, 12),
              "2 listed pictures cannot be read:\r/a/x.png\r/b/<y>.jpg\r\rSplit the other 12?");
    EXPECT_EQ(tessellor::app::unreadableRowsQuestion({"/a/x.png"}, 1),
              "1 listed picture cannot be read:\r/a/x.png\r\rSplit the other 1?");

    SplitRunReport report;
    report.folder = "/out";
    report.tiles = 1200;
    report.pictures = 3;
    EXPECT_EQ(report.stoppedMessage("Holiday.jpg"),
              "Stopped while cutting Holiday.jpg; none of its tiles were kept. 1,200 tiles of 3 "
              "pictures were written.\r\rFile Location: /out");
    report.tiles = 1;
    report.pictures = 1;
    report.skipped = {"/in/bad.png"};
    EXPECT_EQ(report.stoppedMessage("b.png"),
              "Stopped while cutting b.png; none of its tiles were kept. 1 tile of 1 picture was "
              "written.\r\rFile Location: /out\r\r1 picture was skipped:\r/in/bad.png");
    report.skipped.push_back("/in/worse.png");
    EXPECT_EQ(report.completionMessage(),
              "Process completed!\r\rFile Location: /out\r\rTiles written: 1\r\r2 pictures were "
              "skipped:\r/in/bad.png\r/in/worse.png");
}

struct FailureCase {
    const char* name;
    std::vector<FailureChoice> answers;  // given in turn to each question
    std::vector<bool> goesOn;            // for each of the three failures, in turn
    int asked;
    std::vector<std::string> skipped;
};

class SplitControllerTest : public ::testing::TestWithParam<FailureCase> {};

// Rows b and d were unreadable when added; of the others, c, e and f fail as they are cut.
TEST_P(SplitControllerTest, FailuresAskUntilSkipAll) {
    const FailureCase& c = GetParam();
    SplitController controller({{"a", "/in/a", false},
                                {"b", "/in/b", true},
                                {"c", "/in/c", false},
                                {"d", "/in/d", true},
                                {"e", "/in/e", false},
                                {"f", "/in/f", false}},
                               "/out");
    EXPECT_EQ(controller.sources(), (std::vector<std::string>{"a", "c", "e", "f"}));
    EXPECT_EQ(controller.unreadableQuestion(),
              "2 listed pictures cannot be read:\r/in/b\r/in/d\r\rSplit the other 4?");

    int asked = 0;
    const auto ask = [&](const std::string& message) {
        EXPECT_EQ(message, "cannot read");
        return c.answers.at(static_cast<std::size_t>(asked++));
    };
    std::vector<bool> goesOn;
    for (const std::size_t index : {1, 2, 3}) {  // c, e and f among the sources
        goesOn.push_back(controller.pictureFailed(index, "cannot read", ask));
        if (!goesOn.back())
            break;
    }
    EXPECT_EQ(goesOn, c.goesOn);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(controller.report(0, 0, 0, 0).skipped, c.skipped);
    EXPECT_EQ(controller.shownFileName("e"), "e");
}

INSTANTIATE_TEST_SUITE_P(
    Choices, SplitControllerTest,
    ::testing::Values(FailureCase{"stop", {FailureChoice::stop}, {false}, 1, {"/in/b", "/in/d"}},
                      FailureCase{"skip each",
                                  {FailureChoice::skip, FailureChoice::skip, FailureChoice::skip},
                                  {true, true, true},
                                  3,
                                  {"/in/b", "/in/c", "/in/d", "/in/e", "/in/f"}},
                      FailureCase{"skip all after one skip",
                                  {FailureChoice::skip, FailureChoice::skipAll},
                                  {true, true, true},
                                  2,
                                  {"/in/b", "/in/c", "/in/d", "/in/e", "/in/f"}},
                      FailureCase{"skip then stop",
                                  {FailureChoice::skip, FailureChoice::stop},
                                  {true, false},
                                  2,
                                  {"/in/b", "/in/c", "/in/d"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ')
                ch = '_';
        }
        return name;
    });

TEST(SplitControllerNames, FileNameAsShown) {
    const SplitController controller({{"raw-bytes", "/photos/Holiday.jpg", false}}, "/out");
    EXPECT_EQ(controller.shownFileName("raw-bytes"), "Holiday.jpg");
    EXPECT_EQ(controller.unreadableQuestion(), "");
}

}  // namespace
