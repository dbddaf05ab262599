#pragma once

// A HEIC as a phone writes one, made with libheif: its pixels stored on their side (the left
// half red, the right half blue) with a rotation that turns them upright (red on top), and what
// else a phone may add: a thumbnail, an EXIF orientation saying the same as the rotation.

#include <libheif/heif.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <type_traits>

namespace tessellor::testing {

struct PhoneHeic {
    int storedWidth = 0;
    int storedHeight = 0;
    int thumbnailSide = 0;  // 0: none
    bool exifOrientation = false;
};

// Writes it to `path`; false when libheif cannot.
inline bool writePhoneHeic(const std::filesystem::path& path, const PhoneHeic& heic) {
    const auto owned = [](auto* handle, auto release) {
        return std::unique_ptr<std::remove_pointer_t<decltype(handle)>, decltype(release)>(handle,
                                                                                           release);
    };
    heif_image* made = nullptr;
    if (heif_image_create(heic.storedWidth, heic.storedHeight, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &made)
            .code != heif_error_Ok)
        return false;
    const auto image = owned(made, &heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, heic.storedWidth, heic.storedHeight,
                         8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < heic.storedHeight; ++y) {
        for (int x = 0; x < heic.storedWidth; ++x) {
            std::uint8_t* p = plane + y * stride + x * 3;
            const bool left = x < heic.storedWidth / 2;
            p[0] = left ? 220 : 20;
            p[1] = 30;
            p[2] = left ? 20 : 220;
        }
    }
    const auto context = owned(heif_context_alloc(), &heif_context_free);
    heif_encoder* found = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &found).code !=
        heif_error_Ok)
        return false;
    const auto encoder = owned(found, &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    const auto options = owned(heif_encoding_options_alloc(), &heif_encoding_options_free);
    options->image_orientation = heif_orientation_rotate_90_cw;
    heif_image_handle* encoded = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                  &encoded)
            .code != heif_error_Ok)
        return false;
    const auto handle = owned(encoded, &heif_image_handle_release);
    if (heic.thumbnailSide > 0) {
        heif_image_handle* thumbnail = nullptr;
        if (heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(),
                                          options.get(), heic.thumbnailSide, &thumbnail)
                .code != heif_error_Ok)
            return false;
        heif_image_handle_release(thumbnail);
    }
    if (heic.exifOrientation) {
        // A big-endian TIFF header and one directory entry, Orientation = 6.
        const std::uint8_t exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                     0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};
        if (heif_context_add_exif_metadata(context.get(), handle.get(), exif, sizeof exif).code !=
            heif_error_Ok)
            return false;
    }
    return heif_context_write_to_file(context.get(), path.c_str()).code == heif_error_Ok;
}

}  // namespace tessellor::testing
