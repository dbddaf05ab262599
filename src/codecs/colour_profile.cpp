/*
 * Builds an lcms2 transform from a picture's CMYK profile to sRGB and runs it over pixels. The
 * factory returns null at the first step that fails, so an object exists only with a working
 * transform, which its destructor deletes. Both profiles are needed just while the transform is
 * built and close when the factory returns.
 */
#include "codecs/colour_profile.h"

#include <lcms2.h>

namespace tessellor::codecs {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

// A damaged profile is no reason to fail a picture; lcms must not print about it either.
void ignoreError(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

std::unique_ptr<CmykToRgb> CmykToRgb::fromProfile(std::span<const std::uint8_t> profile,
                                                  bool inverted, int bits) {
    // The handler is global to lcms; the static sets it once, before this function opens its first
    // profile.
    static const bool quiet = [] {
        cmsSetLogErrorHandler(ignoreError);
        return true;
    }();
    (void)quiet;
    if (profile.empty()) {
        return nullptr;
    }
    const ProfilePtr source(
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!source || cmsGetColorSpace(source.get()) != cmsSigCmykData) {
        return nullptr;
    }
    const ProfilePtr srgb(cmsCreate_sRGBProfile());
    if (!srgb) {
        return nullptr;
    }
    cmsUInt32Number in = bits == 16 ? TYPE_CMYK_16 : TYPE_CMYK_8;
    // The flavour bit makes lcms flip samples as it reads them: a stored 255 at 8 bits counts as 0
    // ink.
    if (inverted) {
        in |= FLAVOR_SH(1);
    }
    const cmsUInt32Number out = bits == 16 ? TYPE_RGB_16 : TYPE_RGB_8;
    cmsHTRANSFORM transform =
        cmsCreateTransform(source.get(), in, srgb.get(), out, INTENT_PERCEPTUAL, 0);
    if (!transform) {
        return nullptr;
    }
    return std::unique_ptr<CmykToRgb>(new CmykToRgb(transform));
}

CmykToRgb::~CmykToRgb() {
    cmsDeleteTransform(m_transform);
}

void CmykToRgb::convert(const void* cmyk, void* rgb, int width) const {
    cmsDoTransform(m_transform, cmyk, rgb, static_cast<cmsUInt32Number>(width));
}

}  // namespace tessellor::codecs
