#pragma once

#include <cmath>

namespace tessellor::codecs {

// The nearest whole number, halves going to the even neighbour (2.5 gives 2, 3.5 gives 4).
inline double roundHalfEven(double value) {
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction > 0.5)
        return below + 1;
    if (fraction < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

}  // namespace tessellor::codecs
