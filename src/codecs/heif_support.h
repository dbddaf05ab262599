#pragma once

#include <libheif/heif.h>

#include <memory>

// Owners of libheif's handles, shared by the HEIF reader and encoder.
namespace tessellor::codecs::heif {

struct Free {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(const heif_image* image) const { heif_image_release(image); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

using Context = std::unique_ptr<heif_context, Free>;
using Handle = std::unique_ptr<const heif_image_handle, Free>;
using Image = std::unique_ptr<const heif_image, Free>;
using Encoder = std::unique_ptr<heif_encoder, Free>;
using DecodingOptions = std::unique_ptr<heif_decoding_options, Free>;
using EncodingOptions = std::unique_ptr<heif_encoding_options, Free>;

// Loads libheif's codecs once, for the life of the program.
void initialise();

}  // namespace tessellor::codecs::heif
