#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace tessellor::codecs {

// Turns CMYK pixels into sRGB through the picture's own ICC profile, as a colour-managed viewer
// shows them.
class CmykToRgb {
public:
    // Null when `profile` is no readable CMYK profile: the caller converts by formula then.
    // `inverted`: the samples are stored 255 - ink (Adobe's JPEGs). `bits` 8 or 16, in and out.
    static std::unique_ptr<CmykToRgb> fromProfile(std::span<const std::uint8_t> profile,
                                                  bool inverted, int bits);
    ~CmykToRgb();
    CmykToRgb(const CmykToRgb&) = delete;
    CmykToRgb& operator=(const CmykToRgb&) = delete;

    // `width` pixels of four samples into pixels of three.
    void convert(const void* cmyk, void* rgb, int width) const;

private:
    explicit CmykToRgb(void* transform) : m_transform(transform) {}
    void* m_transform;  // cmsHTRANSFORM
};

}  // namespace tessellor::codecs
