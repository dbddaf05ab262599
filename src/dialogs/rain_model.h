#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessellor::dialogs {

// One falling column head of the about box's rain.
struct TDrop {
    std::int32_t x = 0;           // grid column
    std::int32_t y = 0;           // grid row of the head
    std::int32_t speed = 1;       // 1..3: the head moves on every speed-th step
    std::int32_t brightness = 0;  // 0..99
};

struct RainColour {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const RainColour&, const RainColour&) = default;
};

struct DropColours {
    RainColour head;
    RainColour trail;
};

DropColours dropColours(std::int32_t brightness);

// Where a step draws; the about box paints on the window, tests record.
class RainCanvas {
public:
    virtual ~RainCanvas() = default;
    // Fills a cell with black.
    virtual void eraseCell(int left, int top, int width, int height) = 0;
    // Draws one character over an opaque black background.
    virtual void drawCharacter(int left, int top, char ch, RainColour colour) = 0;
};

// The drops, the grid and the step rule of the falling-character rain. Integer arithmetic
// throughout, and every random choice comes from the injected source, so a fixed source
// replays a rain exactly.
class RainModel {
public:
    // Returns a uniform integer from 0 to n - 1.
    using RandomSource = std::function<std::int32_t(std::int32_t n)>;

    static constexpr std::int32_t kMaxDrops = 5000;
    static constexpr std::int32_t kCharWidth = 8;
    static constexpr std::int32_t kCharHeight = 12;
    static constexpr std::int32_t kTailDistance = 40;

    // An empty source means a seeded Mersenne twister.
    explicit RainModel(RandomSource random = {});

    void setMatrixChars(std::string chars) { m_matrixChars = std::move(chars); }
    const std::string& matrixChars() const { return m_matrixChars; }

    // Records the window size the grid is made from and resets the step counter.
    void StartMatrix(std::int32_t windowWidth, std::int32_t windowHeight);
    // Grid from the recorded size, then new drops: later resizes keep the grid.
    void SetupMatrix();
    void ResetDrops();
    void AddDrop();
    // Draws every drop in table order, moves the due ones, then counts the step.
    void StepMatrix(RainCanvas& canvas);
    void DrawDrop(const TDrop& drop, char ch, RainCanvas& canvas) const;

    // The grid row whose cell a drop erases behind (or, near the top, below) its head.
    std::int32_t tailRow(const TDrop& drop) const;

    std::int32_t matrixWidth() const { return m_matrixWidth; }
    std::int32_t matrixHeight() const { return m_matrixHeight; }
    std::int32_t bitmapWidth() const { return m_bitmapWidth; }
    std::int32_t bitmapHeight() const { return m_bitmapHeight; }
    std::int32_t frameCount() const { return m_frameCount; }
    const std::vector<TDrop>& drops() const { return m_drops; }
    std::vector<TDrop>& drops() { return m_drops; }

private:
    // An empty range gives 0, as a window smaller than one cell has no rows.
    std::int32_t random(std::int32_t n) { return n > 0 ? m_random(n) : 0; }

    RandomSource m_random;
    std::string m_matrixChars = "quorbel";
    std::vector<TDrop> m_drops;
    std::int32_t m_frameCount = 0;
    std::int32_t m_matrixWidth = 0;
    std::int32_t m_matrixHeight = 0;
    std::int32_t m_bitmapWidth = 0;
    std::int32_t m_bitmapHeight = 0;
};

}  // namespace tessellor::dialogs
