#include "codecs/heif_decoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/heif_support.h"
#include "codecs/held_picture.h"

namespace tessellor::codecs {

void heif::initialise() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

namespace {

using base::be32;

// Checks that the file starts with a file type box and that every top-level box lies inside
// it, reading none of their data: a file cut short fails here, before anything is decoded.
void checkBoxes(PictureInput& input) {
    const auto damaged = [&](const std::string& why) { return pictureError(input.name(), why); };
    const std::uint64_t size = input.size();
    ForwardReader in(input, 0);
    for (std::uint64_t at = 0;;) {
        std::uint8_t header[8];
        if (!in.read(header, sizeof header)) {
            if (at == 0) {
                throw damaged("not a HEIF file");
            }
            if (at != size && size != PictureInput::kUnknownSize) {
                throw damaged(kCutShort);
            }
            return;
        }
        if (at == 0 && std::memcmp(header + 4, "ftyp", 4) != 0) {
            throw damaged("not a HEIF file");
        }
        std::uint64_t length = be32(header);
        std::uint64_t headerBytes = 8;
        if (length == 1) {
            std::uint8_t large[8];
            if (!in.read(large, sizeof large)) {
                throw damaged(kCutShort);
            }
            length = static_cast<std::uint64_t>(be32(large)) << 32 | be32(large + 4);
            headerBytes = 16;
        } else if (length == 0) {
            return;  // the last box runs to the end of the file
        }
        if (length < headerBytes) {
            throw damaged("damaged HEIF box header");
        }
        if (size != PictureInput::kUnknownSize && length > size - at) {
            throw damaged(kCutShort);
        }
        if (!in.skip(length - headerBytes)) {
            throw damaged(kCutShort);
        }
        at += length;
    }
}

// libheif reads through these from the picture's input.
std::int64_t positionOf(void* input) {
    return static_cast<std::int64_t>(static_cast<PictureInput*>(input)->position());
}
int readFrom(void* data, std::size_t size, void* input) {
    return static_cast<PictureInput*>(input)->read(data, size) == size ? 0 : -1;
}
int seekIn(std::int64_t position, void* input) {
    return position >= 0 &&
                   static_cast<PictureInput*>(input)->seek(static_cast<std::uint64_t>(position))
               ? 0
               : -1;
}
heif_reader_grow_status waitForSize(std::int64_t target, void* input) {
    const std::uint64_t size = static_cast<PictureInput*>(input)->size();
    return target >= 0 && static_cast<std::uint64_t>(target) <= size
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader{1, positionOf, readFrom, seekIn, waitForSize};

// The file's structure, read and checked, with its primary image.
struct HeifFile {
    heif::Context context;
    heif::Handle primary;
};

void check(const heif_error& error, const std::filesystem::path& name) {
    if (error.code == heif_error_Ok) {
        return;
    }
    if (error.code == heif_error_Memory_allocation_error) {
        throw pictureError(name, "not enough memory to load it");
    }
    const std::string detail = error.message != nullptr ? error.message : "";
    throw pictureError(name, "damaged HEIF file" + (detail.empty() ? "" : " (" + detail + ")"));
}

HeifFile openHeif(PictureInput& input) {
    checkBoxes(input);
    heif::initialise();
    HeifFile file;
    file.context.reset(heif_context_alloc());
    if (!file.context || !input.seek(0)) {
        throw pictureError(input.name(), "not enough memory to load it");
    }
    check(heif_context_read_from_reader(file.context.get(), &kReader, &input, nullptr),
          input.name());
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(file.context.get(), &primary), input.name());
    file.primary.reset(primary);
    return file;
}

// The picture's samples scaled from `bits` to 16 bits, rounded.
void widenRows(const heif_image* image, int bits, HeldPictureRows& rows) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const std::uint32_t most = (1u << bits) - 1;
    const std::size_t samples = static_cast<std::size_t>(rows.width()) * rows.format().channels;
    for (int y = 0; y < rows.height(); ++y) {
        const std::uint8_t* in =
            plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        auto* out = reinterpret_cast<std::uint16_t*>(rows.pixels() +
                                                     rows.stride() * static_cast<std::size_t>(y));
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint32_t value =
                std::min<std::uint32_t>(in[2 * i] | in[2 * i + 1] << 8, most);
            out[i] = static_cast<std::uint16_t>((value * 65535u + most / 2) / most);
        }
    }
}

void copyRows(const heif_image* image, HeldPictureRows& rows) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rows.height(); ++y) {
        std::memcpy(rows.pixels() + rows.stride() * static_cast<std::size_t>(y),
                    plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    rows.stride());
    }
}

// Straight alpha from alpha that was multiplied in, for 8-bit rows.
void unpremultiply(HeldPictureRows& rows) {
    for (int y = 0; y < rows.height(); ++y) {
        std::uint8_t* p = rows.pixels() + rows.stride() * static_cast<std::size_t>(y);
        for (int x = 0; x < rows.width(); ++x, p += 4) {
            if (p[3] != 0 && p[3] != 255) {
                for (int c = 0; c < 3; ++c) {
                    p[c] =
                        static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + p[3] / 2u) / p[3]));
                }
            }
        }
    }
}

}  // namespace

std::unique_ptr<PictureRows> openHeifRows(PictureInput input) {
    HeifFile file = openHeif(input);
    const heif_image_handle* handle = file.primary.get();
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
    const bool deep = bits > 8;
    const PixelFormat format = PixelFormat::of(false, alpha, deep ? 16 : 8);
    // The codec's planes and libheif's interleaved copy come before ours.
    checkPictureSize(input.name(), width, height,
                     saturatedSum({extraPixelBytes(width, height, format),
                                   saturatedBytes(width, height, 3 * format.bytesPerPixel())}));

    PictureMetadata metadata;
    // libheif turns and mirrors the picture as its rotation and mirror properties say, which
    // is what the file means; an EXIF orientation beside them only repeats them, so it is left
    // alone rather than applied a second time.
    metadata.orientation = 1;
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        metadata.iccProfile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        check(heif_image_handle_get_raw_color_profile(handle, metadata.iccProfile.data()),
              input.name());
    }

    heif::DecodingOptions options(heif_decoding_options_alloc());
    if (!options) {
        throw pictureError(input.name(), "not enough memory to load it");
    }
    options->convert_hdr_to_8bit = 0;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get()),
          input.name());
    const heif::Image image(decoded);
    if (heif_image_get_width(decoded, heif_channel_interleaved) != width ||
        heif_image_get_height(decoded, heif_channel_interleaved) != height) {
        throw pictureError(input.name(), "damaged HEIF file (its image differs from its size)");
    }

    auto rows = std::make_unique<HeldPictureRows>(width, height, format, std::move(metadata));
    if (deep) {
        const int range = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
        if (range < 9 || range > 16) {
            throw pictureError(input.name(), "damaged HEIF file (its samples have " +
                                                 std::to_string(range) + " bits)");
        }
        widenRows(decoded, range, *rows);
    } else {
        copyRows(decoded, *rows);
        if (alpha && heif_image_handle_is_premultiplied_alpha(handle)) {
            unpremultiply(*rows);
        }
    }
    return rows;
}

PictureSize readHeifSize(PictureInput input) {
    const HeifFile file = openHeif(input);
    const int width = heif_image_handle_get_width(file.primary.get());
    const int height = heif_image_handle_get_height(file.primary.get());
    if (width <= 0 || height <= 0) {
        throw pictureError(input.name(), "it declares an invalid size of " + std::to_string(width) +
                                             " x " + std::to_string(height) + " pixels");
    }
    return {width, height, 1};
}

}  // namespace tessellor::codecs
