#include "codecs/jpeg_reader.h"

// after jpeglib.h: which warnings exist depends on its configuration
#include <jerror.h>

#include <cstdio>

namespace tessellor::codecs {

namespace {

// More scans than any encoder writes; a hostile progressive file could otherwise make the
// decoder spin over thousands of tiny scans.
constexpr int kMaxScans = 1000;

}  // namespace

void failWith(j_common_ptr info, const char* text) {
    auto* err = reinterpret_cast<JpegErrorManager*>(info->err);
    std::snprintf(err->message, sizeof err->message, "%s", text);
    std::longjmp(err->jump, 1);
}

void jpegReadError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    reinterpret_cast<JpegErrorManager*>(info->err)->outOfMemory =
        info->err->msg_code == JERR_OUT_OF_MEMORY;
    if (info->err->msg_code == JERR_NO_BACKING_STORE && info->is_decompressor) {
        // The coefficients of a multi-scan file outgrew max_memory_to_use.
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        std::snprintf(text, sizeof text, "it declares %u x %u pixels, too large to load",
                      decompress->image_width, decompress->image_height);
    } else {
        (*info->err->format_message)(info, text);
    }
    failWith(info, text);
}

namespace {

// Warnings that mean pixels were lost: libjpeg would go on with grey or shifted data.
bool losesData(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            return true;
        default:
            return false;
    }
}

}  // namespace

void jpegReadMessage(j_common_ptr info, int level) {
    if (level < 0 && losesData(info->err->msg_code)) {
        jpegReadError(info);
    }
}

void jpegReadProgress(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        failWith(info, "too many scans");
    }
}

}  // namespace tessellor::codecs
