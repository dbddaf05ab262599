/*
 * Checks the falling-character model and the popup toggle without a window or a real clock. The
 * rain tests feed RainModel a scripted or constant random source, step it, and compare its drops
 * and the operations logged by a recording canvas with exact values. Because answers come from one
 * queue, the order in which the model asks for random numbers is part of what is tested. The
 * toggle test passes its tick counts in by hand.
 */
#include "dialogs/rain_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "dialogs/popup_toggle.h"

namespace tessellor::dialogs {
namespace {

// Answers random(n) from a script (each value taken modulo n), recording every n asked.
struct ScriptedRandom {
    std::deque<std::int32_t> values;
    std::vector<std::int32_t> asked;

    RainModel::RandomSource source() {
        // The lambda holds a pointer to this object, so the script must outlive the model and stay
        // where it is. An empty script answers 0, and n must not be 0 because of the modulo.
        return [this](std::int32_t n) {
            asked.push_back(n);
            std::int32_t value = 0;
            if (!values.empty()) {
                value = values.front();
                values.pop_front();
            }
            return value % n;
        };
    }
};

struct Operation {
    enum Kind { Erase, Draw } kind;
    int left;
    int top;
    char ch;
    RainColour colour;
    // Equality covers every field, so an expected Erase must carry ch 0 and a default colour, as
    // eraseCell records it.
    friend bool operator==(const Operation&, const Operation&) = default;
};

class RecordingCanvas : public RainCanvas {
public:
    std::vector<Operation> operations;

    void eraseCell(int left, int top, int width, int height) override {
        // Every erased cell must be 8 by 12 pixels, the size behind the pixel positions and grid
        // sizes below.
        EXPECT_EQ(width, 8);
        EXPECT_EQ(height, 12);
        operations.push_back({Operation::Erase, left, top, 0, {}});
    }
    void drawCharacter(int left, int top, char ch, RainColour colour) override {
        operations.push_back({Operation::Draw, left, top, ch, colour});
    }
};

// 462 / 8 gives 57 columns and 400 / 12 gives 33 rows, remainders dropped. Two drops per column
// make 114, with drops k and k + 57 sharing column k.
TEST(RainModelTest, GridAndDropsOfA462By400Window) {
    ScriptedRandom random;
    RainModel rain(random.source());
    rain.StartMatrix(462, 400);
    EXPECT_EQ(rain.matrixWidth(), 57);
    EXPECT_EQ(rain.matrixHeight(), 33);
    ASSERT_EQ(rain.drops().size(), 114u);
    for (std::size_t k = 0; k < 57; ++k) {
        EXPECT_EQ(rain.drops()[k].x, static_cast<std::int32_t>(k));
        EXPECT_EQ(rain.drops()[k + 57].x, static_cast<std::int32_t>(k));
    }
    // Each drop asks for its row, its speed and its brightness, in that order.
    ASSERT_EQ(random.asked.size(), 3u * 114u);
    for (std::size_t i = 0; i < random.asked.size(); i += 3) {
        EXPECT_EQ(random.asked[i], 33);
        EXPECT_EQ(random.asked[i + 1], 3);
        EXPECT_EQ(random.asked[i + 2], 100);
    }
}

// No source is passed, so this runs on the model's own random numbers and can only check ranges.
// The row may reach matrixHeight + 1, which is 34 here.
TEST(RainModelTest, DefaultRandomStaysInRange) {
    RainModel rain;
    rain.StartMatrix(462, 400);
    for (int step = 0; step < 200; ++step) {
        RecordingCanvas canvas;
        rain.StepMatrix(canvas);
        for (const TDrop& drop : rain.drops()) {
            ASSERT_GE(drop.y, 0);
            ASSERT_LE(drop.y, rain.matrixHeight() + 1);
            ASSERT_GE(drop.speed, 1);
            ASSERT_LE(drop.speed, 3);
            ASSERT_GE(drop.brightness, 0);
            ASSERT_LE(drop.brightness, 99);
        }
    }
}

// From row 6 down the tail is head - 6, so 34 gives 28. Above that it is head + 28, so 5 gives 33.
TEST(RainModelTest, TailIsErasedSixRowsBehindOrTwentyEightBelowNearTheTop) {
    RainModel rain([](std::int32_t) { return 0; });
    rain.StartMatrix(462, 400);
    const std::vector<std::pair<std::int32_t, std::int32_t>> headToTail{
        {0, 28}, {1, 29}, {5, 33}, {6, 0}, {10, 4}, {33, 27}, {34, 28}};
    for (const auto& [head, tail] : headToTail) {
        TDrop drop;
        drop.y = head;
        EXPECT_EQ(rain.tailRow(drop), tail) << "head row " << head;
    }
}

// Column 3 lands at x = 3 * 8 = 24. For head row 10 the tail is row 4 and the trail row 9. The
// vector comparison also fixes the order: erase, trail, head.
TEST(RainModelTest, DrawDropErasesTheTailThenDrawsTrailAndHead) {
    RainModel rain([](std::int32_t) { return 0; });
    rain.StartMatrix(462, 400);
    const TDrop drop{3, 10, 1, 99};
    RecordingCanvas canvas;
    rain.DrawDrop(drop, 'q', canvas);
    const RainColour head{148, 252, 98};
    const RainColour trail{49, 84, 32};
    EXPECT_EQ(canvas.operations,
              (std::vector<Operation>{{Operation::Erase, 24, 4 * 12, 0, {}},
                                      {Operation::Draw, 24, 9 * 12, 'q', trail},
                                      {Operation::Draw, 24, 10 * 12, 'q', head}}));

    // A head on the top row has no trail above it.
    RecordingCanvas top;
    rain.DrawDrop(TDrop{0, 0, 1, 50}, 'b', top);
    ASSERT_EQ(top.operations.size(), 2u);
    EXPECT_EQ(top.operations[0], (Operation{Operation::Erase, 0, 28 * 12, 0, {}}));
    EXPECT_EQ(top.operations[1].top, 0);
}

// The head scales 148, 252, 98 by brightness / 99 and truncates: 50 gives 148 * 50 / 99 = 74. The
// trail is a third of the head, truncated again, so 74 becomes 24. At brightness 1 the trail is
// already black.
TEST(RainModelTest, ColoursFollowBrightness) {
    struct Case {
        std::int32_t brightness;
        RainColour head;
        RainColour trail;
    };
    const std::vector<Case> cases{
        {99, {148, 252, 98}, {49, 84, 32}},
        {0, {0, 0, 0}, {0, 0, 0}},
        {50, {74, 127, 49}, {24, 42, 16}},
        {1, {1, 2, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const DropColours colours = dropColours(c.brightness);
        EXPECT_EQ(colours.head, c.head) << c.brightness;
        EXPECT_EQ(colours.trail, c.trail) << c.brightness;
    }
}

TEST(RainModelTest, SpeedThreeMovesOnEveryThirdStepAndIsDrawnOnEach) {
    ScriptedRandom random;
    RainModel rain(random.source());
    rain.StartMatrix(8, 400);  // one column, 33 rows
    // Replaces the drops made by StartMatrix with one at a known row, speed and brightness.
    rain.drops() = {TDrop{0, 5, 3, 60}};
    std::vector<std::int32_t> rows;
    for (int step = 0; step < 7; ++step) {
        RecordingCanvas canvas;
        rain.StepMatrix(canvas);
        // Erase, trail and head are issued even on steps where the drop stays put.
        EXPECT_EQ(canvas.operations.size(), 3u) << "step " << step;
        rows.push_back(rain.drops()[0].y);
    }
    // Moves on steps 0, 3 and 6.
    EXPECT_EQ(rows, (std::vector<std::int32_t>{6, 6, 6, 7, 7, 7, 8}));
    EXPECT_EQ(rain.frameCount(), 7);
}

TEST(RainModelTest, DropBelowTheGridRestartsAtTheTopOfItsColumn) {
    ScriptedRandom random;
    RainModel rain(random.source());
    rain.StartMatrix(462, 400);
    rain.drops() = {TDrop{12, 33, 1, 40}, TDrop{13, 34, 1, 40}};
    // Forgets the questions StartMatrix asked, so that only those of the single step are compared
    // below.
    random.asked.clear();
    // Consumed in order: characters 0 and 3 for the two drops, then the restart's speed answer 1,
    // which becomes speed 2, and brightness 77.
    random.values = {0, 3, /* restart: speed */ 1, /* brightness */ 77};
    RecordingCanvas canvas;
    rain.StepMatrix(canvas);
    // Row 34 = matrixHeight + 1 is still drawn; only moving past it restarts.
    EXPECT_EQ(rain.drops()[0].y, 34);
    EXPECT_EQ(rain.drops()[0].brightness, 40);
    EXPECT_EQ(rain.drops()[1].x, 13);
    EXPECT_EQ(rain.drops()[1].y, 0);
    EXPECT_EQ(rain.drops()[1].speed, 2);
    EXPECT_EQ(rain.drops()[1].brightness, 77);
    // A character for each drop, then the restart's speed and brightness.
    EXPECT_EQ(random.asked, (std::vector<std::int32_t>{7, 7, 3, 100}));
    // The characters drawn come from "quorbel" by the random index: 'q' then 'r'.
    EXPECT_EQ(canvas.operations[2].ch, 'q');
    // Each drop logs three operations, so entries 2 and 5 are the two heads. Index 3 of "quorbel"
    // is 'r'.
    EXPECT_EQ(canvas.operations[5].ch, 'r');
}

TEST(RainModelTest, SetupKeepsTheGridRecordedAtStart) {
    RainModel rain([](std::int32_t) { return 0; });
    rain.StartMatrix(462, 400);
    RecordingCanvas canvas;
    rain.StepMatrix(canvas);
    // Moves the drop off row 0, so that the row check after SetupMatrix proves the drops were made
    // anew.
    rain.drops()[0].y = 20;
    rain.SetupMatrix();
    EXPECT_EQ(rain.matrixWidth(), 57);
    EXPECT_EQ(rain.drops().size(), 114u);
    EXPECT_EQ(rain.drops()[0].y, 0);
    EXPECT_EQ(rain.frameCount(), 1);  // only StartMatrix restarts the count
}

// 4000 columns would want 8000 drops, but the list stops at 5000, and AddDrop on a full list
// changes nothing. Columns wrap by drop index, so drop 4000 is back in column 0.
TEST(RainModelTest, NeverMoreThan5000Drops) {
    RainModel rain([](std::int32_t) { return 0; });
    rain.StartMatrix(8 * 4000, 400);
    EXPECT_EQ(rain.matrixWidth(), 4000);
    EXPECT_EQ(rain.drops().size(), 5000u);
    rain.AddDrop();
    EXPECT_EQ(rain.drops().size(), 5000u);
    // Drop 4000 starts the second round of columns.
    EXPECT_EQ(rain.drops()[4000].x, 0);
}

// A width of 7 gives 0 columns and so no drops. A height of 11 gives 0 rows, yet 16 / 8 = 2
// columns still get their four drops, which must be drawable.
TEST(RainModelTest, WindowSmallerThanACellHasNoRowsOrNoDrops) {
    ScriptedRandom random;
    RainModel narrow(random.source());
    narrow.StartMatrix(7, 400);
    EXPECT_TRUE(narrow.drops().empty());
    RecordingCanvas canvas;
    narrow.StepMatrix(canvas);
    EXPECT_TRUE(canvas.operations.empty());

    RainModel flat(random.source());
    random.asked.clear();
    flat.StartMatrix(16, 11);
    ASSERT_EQ(flat.drops().size(), 4u);
    EXPECT_EQ(flat.drops()[0].y, 0);
    // random(0) is never asked for: a grid without rows puts every drop on row 0.
    for (std::int32_t n : random.asked)
        EXPECT_GT(n, 0);
    flat.StepMatrix(canvas);
    EXPECT_FALSE(canvas.operations.empty());
}

// A press on the same button less than 100 ms after its menu closed is refused once: 1599 - 1500 =
// 99 is refused, 2100 - 2000 = 100 opens. The refusal uses up the remembered close, so an
// identical second call opens.
TEST(PopupToggleTest, SecondClickRightAfterTheMenuClosedDoesNotReopen) {
    PopupToggle toggle;
    int button = 0;
    int menu = 0;
    int otherButton = 0;
    EXPECT_TRUE(toggle.shouldOpen(&button, &menu, 1000));
    toggle.closed(&button, &menu, 1500);
    EXPECT_FALSE(toggle.shouldOpen(&button, &menu, 1599));  // the click that closed it
    EXPECT_TRUE(toggle.shouldOpen(&button, &menu, 1599));   // forgotten: opens again

    toggle.closed(&button, &menu, 2000);
    EXPECT_TRUE(toggle.shouldOpen(&button, &menu, 2100));  // 100 ms later
    toggle.closed(&button, &menu, 3000);
    // Only 10 ms have passed, but a different button is not held back by this close.
    EXPECT_TRUE(toggle.shouldOpen(&otherButton, &menu, 3010));

    // The tick counter wraps at 32 bits.
    toggle.closed(&button, &menu, 0xFFFFFFF0u);
    // Modulo 2^32 the gap from 0xFFFFFFF0 to 0x20 is 48 ms, still inside the window. Comparing the
    // raw ticks would put the click before the close.
    EXPECT_FALSE(toggle.shouldOpen(&button, &menu, 0x20u));
}

}  // namespace
}  // namespace tessellor::dialogs
