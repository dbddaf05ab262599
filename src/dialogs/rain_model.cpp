#include "dialogs/rain_model.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <utility>

namespace tessellor::dialogs {

namespace {

RainModel::RandomSource defaultRandomSource() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine](std::int32_t n) {
        return std::uniform_int_distribution<std::int32_t>(0, n - 1)(*engine);
    };
}

RainColour greenish(int level) {
    return {level * 150 / 255, level, level * 100 / 255};
}

}  // namespace

DropColours dropColours(std::int32_t brightness) {
    const int b = brightness * 255 / 100;
    const int c = b / 3;
    return {greenish(b), greenish(c)};
}

RainModel::RainModel(RandomSource random)
    : m_random(random ? std::move(random) : defaultRandomSource()) {}

void RainModel::StartMatrix(std::int32_t windowWidth, std::int32_t windowHeight) {
    m_frameCount = 0;
    m_bitmapWidth = windowWidth > 0 ? windowWidth : 0;
    m_bitmapHeight = windowHeight > 0 ? windowHeight : 0;
    SetupMatrix();
}

void RainModel::SetupMatrix() {
    m_matrixWidth = m_bitmapWidth / kCharWidth;
    m_matrixHeight = m_bitmapHeight / kCharHeight;
    ResetDrops();
}

void RainModel::ResetDrops() {
    m_drops.clear();
    m_drops.reserve(std::min<std::int32_t>(2 * m_matrixWidth, kMaxDrops));
    for (std::int32_t i = 0; i < 2 * m_matrixWidth; ++i)
        AddDrop();
}

void RainModel::AddDrop() {
    const auto count = static_cast<std::int32_t>(m_drops.size());
    if (count >= kMaxDrops || m_matrixWidth <= 0)
        return;
    TDrop drop;
    drop.x = count % m_matrixWidth;
    drop.y = random(m_matrixHeight);
    drop.speed = random(3) + 1;
    drop.brightness = random(100);
    m_drops.push_back(drop);
}

void RainModel::StepMatrix(RainCanvas& canvas) {
    const auto charCount = static_cast<std::int32_t>(m_matrixChars.size());
    for (TDrop& drop : m_drops) {
        const char ch = charCount > 0 ? m_matrixChars[random(charCount)] : ' ';
        DrawDrop(drop, ch, canvas);
        if (m_frameCount % drop.speed == 0) {
            drop.y += 1;
            if (drop.y > m_matrixHeight + 1) {
                drop.y = 0;
                drop.speed = random(3) + 1;
                drop.brightness = random(100);
            }
        }
    }
    // Wraps instead of overflowing after years of stepping.
    m_frameCount = m_frameCount == std::numeric_limits<std::int32_t>::max() ? 0 : m_frameCount + 1;
}

std::int32_t RainModel::tailRow(const TDrop& drop) const {
    std::int32_t t = drop.y - kTailDistance;
    while (t < 0)
        t += m_matrixHeight + 1;
    return t;
}

void RainModel::DrawDrop(const TDrop& drop, char ch, RainCanvas& canvas) const {
    const int px = drop.x * kCharWidth;
    canvas.eraseCell(px, tailRow(drop) * kCharHeight, kCharWidth, kCharHeight);
    const DropColours colours = dropColours(drop.brightness);
    if (drop.y > 0)
        canvas.drawCharacter(px, (drop.y - 1) * kCharHeight, ch, colours.trail);
    canvas.drawCharacter(px, drop.y * kCharHeight, ch, colours.head);
}

}  // namespace tessellor::dialogs
