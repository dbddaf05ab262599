#include "codecs/jpeg_compressor.h"

// after jpeglib.h: which messages exist depends on its configuration
#include <jerror.h>

#include <algorithm>
#include <cmath>

namespace tessellor::codecs {

namespace {

[[noreturn]] void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Writes `size` bytes of the buffer, or leaves the library when the file cannot take them.
void writeOut(j_compress_ptr cinfo, std::size_t size) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (!errors->failure.keep([&] { dest->out->write(dest->buffer, size); })) {
        std::longjmp(errors->jump, 1);
    }
}

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kJpegDestinationBytes;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    // The library ignores free_in_buffer here: the whole buffer is full.
    writeOut(cinfo, kJpegDestinationBytes);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    writeOut(cinfo, kJpegDestinationBytes - cinfo->dest->free_in_buffer);
}

// A JFIF density field: whole dots per inch, 1 to 65535.
UINT16 jfifDensity(double perInch) {
    return static_cast<UINT16>(std::clamp(std::lround(perInch), 1L, 65535L));
}

}  // namespace

Compressor::Compressor() {
    m_cinfo.err = jpeg_std_error(&m_errors.base);
    m_errors.base.error_exit = onError;
    m_errors.base.output_message = ignoreMessage;
    try {
        call([this] { jpeg_create_compress(&m_cinfo); });
    } catch (...) {
        jpeg_destroy_compress(&m_cinfo);  // safe on a half-made one
        throw;
    }
}

void Compressor::throwLibraryError() {
    if (m_errors.base.msg_code == JERR_OUT_OF_MEMORY) {
        throwOutOfMemory();
    }
    char text[JMSG_LENGTH_MAX];
    (*m_errors.base.format_message)(reinterpret_cast<j_common_ptr>(&m_cinfo), text);
    throw base::Error("JPEG error #" + std::to_string(m_errors.base.msg_code) + ": " + text);
}

void Compressor::writeTo(JpegDestination& dest, OutputFile& out) {
    dest.manager.init_destination = initDestination;
    dest.manager.empty_output_buffer = emptyOutputBuffer;
    dest.manager.term_destination = termDestination;
    dest.out = &out;
    m_cinfo.dest = &dest.manager;
}

void setJpegDensity(jpeg_compress_struct* cinfo, const PictureMetadata* metadata) {
    if (metadata && metadata->resolution) {
        cinfo->density_unit = 1;  // dots per inch
        cinfo->X_density = jfifDensity(metadata->resolution->x);
        cinfo->Y_density = jfifDensity(metadata->resolution->y);
    } else {
        cinfo->density_unit = 0;
        cinfo->X_density = 1;
        cinfo->Y_density = 1;
    }
}

}  // namespace tessellor::codecs
