#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstddef>
#include <string>

#include "base/error.h"
#include "codecs/library_boundary.h"
#include "codecs/output_file.h"
#include "codecs/picture_metadata.h"

namespace tessellor::codecs {

inline constexpr std::size_t kJpegDestinationBytes = 64 * 1024;

// The library's fatal errors and our destination's failures both come back to Compressor::call
// by longjmp, as the decoders' do; the error in hand is thrown from there.
struct JpegErrors {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer is also ours
    std::jmp_buf jump;
    CallbackFailure failure;  // a write of ours that failed
};

// Hands compressed bytes to an OutputFile in blocks.
struct JpegDestination {
    jpeg_destination_mgr manager;  // first, so the library's pointer is ours
    OutputFile* out;
    JOCTET buffer[kJpegDestinationBytes];
};

// One compressor whose errors throw.
class Compressor {
public:
    Compressor();
    ~Compressor() { jpeg_destroy_compress(&m_cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct* get() { return &m_cinfo; }

    // Writes what is compressed into `out` through `dest`, which must outlive the compressor's
    // work.
    void writeTo(JpegDestination& dest, OutputFile& out);

    // Runs libjpeg calls; a failure comes back here by longjmp and is thrown from this frame. So
    // the calls may hold no object with a destructor.
    template <typename Calls>
    void call(Calls calls) {
        if (!runGuarded(m_errors.jump, calls)) {
            m_errors.failure.rethrowIfAny();
            throwLibraryError();
        }
    }

private:
    // "JPEG error #N: " and the library's own text for it, or std::bad_alloc for its memory.
    [[noreturn]] void throwLibraryError();

    JpegErrors m_errors{};
    jpeg_compress_struct m_cinfo{};
};

// The JFIF density a tile states: its metadata's resolution in dots per inch, or the library's
// default (no unit, square pixels) without one. Between jpeg_set_defaults and
// jpeg_start_compress.
void setJpegDensity(jpeg_compress_struct* cinfo, const PictureMetadata* metadata);

}  // namespace tessellor::codecs
