// The floor a split is measured against: the codec work alone, on one thread. "jpeg": one
// libjpeg-turbo decode of the picture and one quality-90 4:2:0 encode of the same pixels.
// "jpeg-decode": the decode alone. "png": one libpng decode and one level-7 deflate of the
// Sub-filtered rows. Output is counted and dropped.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each mode decodes the whole picture into one packed buffer of three bytes a pixel, and the
// encoding modes then compress from that buffer, so decoding has ended before encoding starts.
// main picks the path and prints the byte count it returns: the compressed size, or the size of
// the pixels when nothing is encoded. No clock runs here, so the time has to be taken from outside
// the process.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openOrDie(const char* path) {
    File file(std::fopen(path, "rb"));
    if (!file) {
        std::perror(path);
        std::exit(1);
    }
    return file;
}

std::size_t jpegFloor(const char* path, bool encode) {
    File file = openOrDie(path);
    jpeg_decompress_struct in{};
    jpeg_error_mgr inErrors{};
    // The standard handler prints the message and exits on a fatal error, so this path needs no
    // setjmp as pngFloor does.
    in.err = jpeg_std_error(&inErrors);
    jpeg_create_decompress(&in);
    jpeg_stdio_src(&in, file.get());
    jpeg_read_header(&in, TRUE);
    // Set after the header is read, which fills in the defaults, and before decoding starts. The
    // stride of three bytes a pixel relies on it, for a grayscale JPEG too.
    in.out_color_space = JCS_RGB;
    jpeg_start_decompress(&in);
    const std::size_t stride = static_cast<std::size_t>(in.output_width) * 3;
    std::vector<unsigned char> pixels(stride * in.output_height);
    while (in.output_scanline < in.output_height) {
        JSAMPROW row = pixels.data() + stride * in.output_scanline;
        jpeg_read_scanlines(&in, &row, 1);
    }
    const JDIMENSION width = in.output_width;
    const JDIMENSION height = in.output_height;
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    if (!encode) {
        return pixels.size();
    }

    jpeg_compress_struct out{};
    jpeg_error_mgr outErrors{};
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_compress(&out);
    // Starting from null and zero makes libjpeg allocate and grow the buffer itself. The final
    // pointer and size are stored by jpeg_finish_compress, and the caller must free the memory.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    out.image_width = width;
    out.image_height = height;
    out.input_components = 3;
    out.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and must precede the quality call because it resets the
    // quantization tables.
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, 90, TRUE);
    jpeg_start_compress(&out, TRUE);
    while (out.next_scanline < out.image_height) {
        JSAMPROW row = pixels.data() + stride * out.next_scanline;
        jpeg_write_scanlines(&out, &row, 1);
    }
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    std::free(buffer);
    return size;
}

std::size_t pngFloor(const char* path) {
    File file = openOrDie(path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "%s: cannot decode\n", path);
        std::exit(1);
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // Together these turn palette, gray, 16-bit and transparent pictures into 8-bit RGB, the
    // layout the stride assumes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<unsigned char> pixels(stride * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = pixels.data() + stride * y;
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);

    z_stream z{};
    deflateInit(&z, 7);
    std::vector<unsigned char> filtered(stride + 1);
    std::vector<unsigned char> compressed(1 << 16);
    std::size_t total = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        const unsigned char* row = rows[y];
        filtered[0] = 1;  // Sub
        for (std::size_t i = 0; i < stride; ++i) {
            // The first pixel has no left neighbour, so it is kept as is. Differences wrap modulo
            // 256: 19 after 20 is stored as 255.
            filtered[1 + i] = static_cast<unsigned char>(row[i] - (i >= 3 ? row[i - 3] : 0));
        }
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer may mean more is pending, so deflate runs again.
        // Leaving with room to spare means the row was consumed, and filtered can be overwritten.
        do {
            z.next_out = compressed.data();
            z.avail_out = static_cast<uInt>(compressed.size());
            deflate(&z, flush);
            total += compressed.size() - z.avail_out;
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count ends in the usage message, so argv[2] is read only when it exists.
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "jpeg" && mode != "jpeg-decode" && mode != "png") {
        std::fprintf(stderr, "usage: tessellor_bench_floor jpeg|jpeg-decode|png PICTURE\n");
        return 2;
    }
    const std::size_t bytes =
        mode == "png" ? pngFloor(argv[2]) : jpegFloor(argv[2], mode == "jpeg");
    std::printf("%zu\n", bytes);
    return 0;
}
