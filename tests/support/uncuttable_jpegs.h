// JPEGs that every decoder reads but whose blocks a tile cut without loss cannot keep as they
// are, made with libjpeg; and a check, by libjpeg alone, that a tile holds a source's blocks.

#pragma once

#include <gtest/gtest.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tessellor::testing {

using JpegBytes = std::vector<std::uint8_t>;

namespace jpeg_detail {

struct Errors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] inline void jumpOut(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

// Colour waves with a little noise: detail in every channel.
inline std::vector<std::uint8_t> pixels(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t noise = 777;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const auto x = static_cast<int>(i / 3 % static_cast<std::size_t>(width));
        const auto y = static_cast<int>(i / 3 / static_cast<std::size_t>(width));
        const double wave = 90 * std::sin(x * 0.35 + (i % 3) * 2.0) + 50 * std::cos(y * 0.25);
        rgb[i] = static_cast<std::uint8_t>(std::clamp(128 + wave + (noise >> 28), 0.0, 255.0));
    }
    return rgb;
}

// Compresses `pixels` after `setUp` has had its say on the defaults.
template <typename SetUp>
JpegBytes compress(int width, int height, SetUp setUp) {
    const std::vector<std::uint8_t> rgb = pixels(width, height);
    jpeg_compress_struct cinfo{};
    Errors errors{};
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(bytes);
        ADD_FAILURE() << "libjpeg could not write the picture";
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &bytes, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    setUp(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[cinfo.next_scanline * 3u * width]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    JpegBytes out(bytes, bytes + size);
    jpeg_destroy_compress(&cinfo);
    std::free(bytes);
    return out;
}

}  // namespace jpeg_detail

// A 4:4:4 baseline JPEG whose three components take the luma tables, quantisation and Huffman
// alike, and whose Cb block at (`blockX`, `blockY`) holds an AC coefficient of 1500. Its Huffman
// table codes that size and decoders read it (its pixels clip), but 8-bit data allows no AC
// coefficient past 1023: no tile can be written with it, and the tiles holding that block must
// be encoded from pixels.
inline JpegBytes lumaTablesJpegWithAWideCoefficient(int width, int height, int blockX, int blockY) {
    const JpegBytes plain = jpeg_detail::compress(width, height, [](jpeg_compress_struct& c) {
        for (int i = 0; i < 3; ++i) {
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
            c.comp_info[i].quant_tbl_no = c.comp_info[i].dc_tbl_no = c.comp_info[i].ac_tbl_no = 0;
        }
    });
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_detail::Errors inErrors{};
    jpeg_detail::Errors outErrors{};
    in.err = jpeg_std_error(&inErrors.base);
    out.err = jpeg_std_error(&outErrors.base);
    inErrors.base.error_exit = outErrors.base.error_exit = jpeg_detail::jumpOut;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    if (setjmp(inErrors.jump) != 0 || setjmp(outErrors.jump) != 0) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::free(bytes);
        ADD_FAILURE() << "libjpeg could not rewrite the picture";
        return {};
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, plain.data(), static_cast<unsigned long>(plain.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    JBLOCKARRAY row =
        in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), coefficients[1],
                                   static_cast<JDIMENSION>(blockY), 1, TRUE);
    row[0][blockX][1] = 1500;
    jpeg_copy_critical_parameters(&in, &out);
    for (int i = 0; i < 3; ++i) {
        out.comp_info[i].dc_tbl_no = out.comp_info[i].ac_tbl_no = 0;
    }
    // Every symbol, sizes up to 15 included: 255 codes of 9 bits and one of 10.
    JHUFF_TBL& ac = *out.ac_huff_tbl_ptrs[0];
    std::fill(std::begin(ac.bits), std::end(ac.bits), UINT8{0});
    ac.bits[9] = 255;
    ac.bits[10] = 1;
    for (int s = 0; s < 256; ++s) {
        ac.huffval[s] = static_cast<UINT8>(s);
    }
    jpeg_mem_dest(&out, &bytes, &size);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    JpegBytes result(bytes, bytes + size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(bytes);
    return result;
}

// A progressive 4:2:0 JPEG whose luma quantisation table is defined anew after its first scan,
// which takes every component's DC: each component keeps the table that scan found, so it
// decodes as it did before the new table came, and a tile cannot carry both.
inline JpegBytes progressiveJpegRedefiningATable(int width, int height) {
    JpegBytes bytes = jpeg_detail::compress(
        width, height, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
    const std::array<std::uint8_t, 2> sos = {0xFF, 0xDA};
    const auto first = std::search(bytes.begin(), bytes.end(), sos.begin(), sos.end());
    const auto second = std::search(first + 2, bytes.end(), sos.begin(), sos.end());
    if (second == bytes.end()) {
        ADD_FAILURE() << "no second scan";
        return {};
    }
    JpegBytes table = {0xFF, 0xDB, 0x00, 0x43, 0x00};  // DQT, table 0, 8-bit values
    table.insert(table.end(), 64, 50);
    bytes.insert(second, table.begin(), table.end());
    return bytes;
}

inline void writeJpegBytes(const std::filesystem::path& file, const JpegBytes& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Whether the JPEG `tile` holds exactly the blocks of the JPEG `source` from (`left`, `top`),
// each component quantised by the same table: what cutting without loss makes, read by libjpeg.
inline bool holdsSourceBlocks(const std::filesystem::path& source,
                              const std::filesystem::path& tile, int left, int top) {
    struct Opened {
        jpeg_decompress_struct info{};
        jpeg_detail::Errors errors{};
        std::FILE* file = nullptr;
        jvirt_barray_ptr* blocks = nullptr;
        ~Opened() {
            jpeg_destroy_decompress(&info);
            if (file)
                std::fclose(file);
        }
    };
    Opened s;
    Opened t;
    for (Opened* o : {&s, &t}) {
        o->info.err = jpeg_std_error(&o->errors.base);
        o->errors.base.error_exit = jpeg_detail::jumpOut;
        jpeg_create_decompress(&o->info);
    }
    s.file = std::fopen(source.c_str(), "rb");
    t.file = std::fopen(tile.c_str(), "rb");
    if (!s.file || !t.file)
        return false;
    if (setjmp(s.errors.jump) != 0 || setjmp(t.errors.jump) != 0)
        return false;
    for (Opened* o : {&s, &t}) {
        jpeg_stdio_src(&o->info, o->file);
        jpeg_read_header(&o->info, TRUE);
        o->blocks = jpeg_read_coefficients(&o->info);
    }
    if (s.info.num_components != t.info.num_components)
        return false;
    for (int c = 0; c < s.info.num_components; ++c) {
        const jpeg_component_info& sc = s.info.comp_info[c];
        const jpeg_component_info& tc = t.info.comp_info[c];
        if (sc.h_samp_factor != tc.h_samp_factor || sc.v_samp_factor != tc.v_samp_factor ||
            !sc.quant_table || !tc.quant_table ||
            !std::equal(std::begin(sc.quant_table->quantval), std::end(sc.quant_table->quantval),
                        std::begin(tc.quant_table->quantval)))
            return false;
        const int across = 8 * s.info.max_h_samp_factor / sc.h_samp_factor;
        const int down = 8 * s.info.max_v_samp_factor / sc.v_samp_factor;
        if (left % across != 0 || top % down != 0)
            return false;
        for (JDIMENSION y = 0; y < tc.height_in_blocks; ++y) {
            const JBLOCKROW from = s.info.mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(&s.info), s.blocks[c], y + top / down, 1, FALSE)[0];
            const JBLOCKROW to = t.info.mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(&t.info), t.blocks[c], y, 1, FALSE)[0];
            for (JDIMENSION x = 0; x < tc.width_in_blocks; ++x) {
                if (!std::equal(std::begin(to[x]), std::end(to[x]),
                                std::begin(from[x + left / across])))
                    return false;
            }
        }
    }
    return true;
}

}  // namespace tessellor::testing
