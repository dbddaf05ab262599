#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "support/temp_dir.h"

namespace tessellor::codecs::testing {

using tessellor::testing::TempDir;

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tightly packed RGB pixels and their size.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

inline Pixels pixelsOf(RasterView view) {
    Pixels p{view.width, view.height, {}};
    for (int y = 0; y < view.height; ++y) {
        p.rgb.insert(p.rgb.end(), view.row(y), view.row(y) + view.width * 3);
    }
    return p;
}

enum class Pattern {
    Smooth,      // gradients: many colours, JPEG-friendly
    FewColours,  // noise over 200 colours
    Full256,     // noise over exactly 256 colours
    TwoColours,  // noise over two colours
    Noise,       // every sample random
};

// A raster with a frame around the `width` x `height` area that the tests encode, so that the
// encoders read a view whose rows are not contiguous.
struct Picture {
    Raster raster;
    RasterView tile;
};

inline Picture makePicture(int width, int height, Pattern pattern) {
    constexpr int kFrame = 3;
    Picture picture{Raster(width + 2 * kFrame + 1, height + 2 * kFrame), {}};
    std::uint32_t state = 12345;
    auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;  // the high bits of the generator are the random ones
    };
    auto paletteColour = [](std::uint32_t i, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(i * 37);
        p[1] = static_cast<std::uint8_t>(i * 91 + 7);
        p[2] = static_cast<std::uint8_t>(i);
    };
    Raster& r = picture.raster;
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x) {
            std::uint8_t* p = r.pixel(x, y);
            switch (pattern) {
                case Pattern::Smooth:
                    p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 23.0));
                    p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y / 17.0));
                    p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin((x + y) / 31.0));
                    break;
                case Pattern::FewColours:
                    paletteColour(random() % 200, p);
                    break;
                case Pattern::Full256:
                    paletteColour(random() % 256, p);
                    break;
                case Pattern::TwoColours:
                    paletteColour(random() % 2 == 0 ? 3 : 250, p);
                    break;
                case Pattern::Noise:
                    p[0] = static_cast<std::uint8_t>(random());
                    p[1] = static_cast<std::uint8_t>(random());
                    p[2] = static_cast<std::uint8_t>(random());
                    break;
            }
        }
    }
    picture.tile = r.view().sub(kFrame, kFrame, width, height);
    return picture;
}

template <class Encode>
void encodeToFile(Encode encode, RasterView tile, const std::string& path) {
    auto file = OutputFile::createNew(path);
    if (!file) {
        throw std::runtime_error("exists already: " + path);
    }
    encode(tile, *file);
    file->commit();
}

}  // namespace tessellor::codecs::testing
