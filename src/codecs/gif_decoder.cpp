#include "codecs/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessellor::codecs {

namespace {

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// giflib reads through this; the last byte it took is kept, which after the image descriptor
// is the LZW minimum code size.
struct GifSource {
    PictureInput input;
    std::uint8_t lastByte = 0;
};

int readFromSource(GifFileType* gif, GifByteType* buffer, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t got = source->input.read(buffer, static_cast<std::size_t>(length));
    if (got > 0) {
        source->lastByte = buffer[got - 1];
    }
    return static_cast<int>(got);
}

std::string reasonFor(int error) {
    if (error == D_GIF_ERR_READ_FAILED) {
        return "the data ends early";
    }
    const char* text = GifErrorString(error);
    return text != nullptr ? text : "damaged GIF data (error " + std::to_string(error) + ")";
}

// The most pixels that `bytes` bytes of LZW data can give, codes being at least `codeBits`
// wide. After a clear code the k-th code stands for at most k pixels, as each code adds at most
// one entry, one pixel longer than an earlier one; no entry is longer than the table of 4096.
std::uint64_t maxLzwPixels(std::uint64_t bytes, int codeBits) {
    constexpr std::uint64_t kTable = 4096;
    if (bytes > UINT64_MAX / 8) {
        return UINT64_MAX;
    }
    const std::uint64_t codes = bytes * 8 / static_cast<std::uint64_t>(codeBits);
    if (codes <= kTable) {
        return codes * (codes + 1) / 2;
    }
    const std::uint64_t rest = codes - kTable;
    return rest > (UINT64_MAX - kTable * (kTable + 1) / 2) / kTable
               ? UINT64_MAX
               : kTable * (kTable + 1) / 2 + rest * kTable;
}

// An open GIF whose screen descriptor has been read and checked.
class GifReader {
public:
    explicit GifReader(PictureInput input) : m_source{std::move(input)} {
        int error = 0;
        m_gif.reset(DGifOpen(&m_source, readFromSource, &error));
        if (!m_gif) {
            throw pictureError(name(), reasonFor(error));
        }
        checkPictureSize(name(), m_gif->SWidth, m_gif->SHeight);
    }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    GifFileType* gif() const { return m_gif.get(); }
    const std::filesystem::path& name() const { return m_source.input.name(); }
    const GifSource& source() const { return m_source; }
    PictureInput& input() { return m_source.input; }

    void check(int result) const {
        if (result == GIF_ERROR) {
            throw pictureError(name(), reasonFor(m_gif->Error));
        }
    }

private:
    GifSource m_source;  // outlives m_gif, which reads from it
    GifPtr m_gif;
};

// The frame's rows as they are asked for: RGB over white, or RGBA when the file names a
// transparent colour, the screen around the frame then transparent too. A frame stored in
// order is decoded a line at a time; an interlaced one sends its rows in passes and is decoded
// whole when opened, once its data is shown able to fill it.
class GifRows : public PictureRows {
public:
    explicit GifRows(PictureInput input) : m_reader(std::move(input)) {
        GifFileType* gif = m_reader.gif();
        readUpToFrame();
        const GifImageDesc& image = gif->Image;
        m_colors = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
        if (m_colors == nullptr || m_colors->Colors == nullptr) {
            throw pictureError(m_reader.name(), "the image has no colour table");
        }
        m_width = gif->SWidth;
        m_height = gif->SHeight;
        m_alpha = m_transparent != NO_TRANSPARENT_COLOR;
        if (image.Width <= 0 || image.Height <= 0) {
            return;  // nothing to decode: a white screen
        }
        m_frameRows = image.Height;
        m_line.resize(static_cast<std::size_t>(image.Width));
        m_interlaced = image.Interlace;
        if (m_interlaced) {
            readInterlaced();
        }
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    const PictureMetadata& metadata() const override {
        static const PictureMetadata exact{.lossless = true};  // its palette's colours, as stored
        return exact;
    }
    PixelFormat format() const override {
        return m_alpha ? PixelFormat::rgba8() : PixelFormat::rgb8();
    }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        if (m_alpha) {
            readRows<4>(first, stride, count);
        } else {
            readRows<3>(first, stride, count);
        }
    }

private:
    template <int kChannels>
    void readRows(std::uint8_t* first, std::size_t stride, int count) {
        const GifImageDesc& image = m_reader.gif()->Image;
        for (int i = 0; i < count; ++i, ++m_next) {
            std::uint8_t* out = first + static_cast<std::size_t>(i) * stride;
            std::memset(out, 0xFF, static_cast<std::size_t>(m_width) * kChannels);
            if constexpr (kChannels == 4) {
                for (int x = 0; x < m_width; ++x) {
                    out[x * 4 + 3] = 0;  // transparent white
                }
            }
            const int row = m_next - image.Top;
            if (row < 0 || row >= m_frameRows) {
                continue;
            }
            if (m_interlaced) {
                paint<kChannels>(m_whole.data() + static_cast<std::size_t>(row) * visibleWidth(),
                                 out);
                continue;
            }
            readLine();
            paint<kChannels>(m_line.data(), out);
        }
        // Lines below the screen are never shown, but a file that breaks there still fails.
        if (m_next == m_height && !m_interlaced) {
            while (m_linesRead < m_frameRows) {
                readLine();
            }
        }
    }

    // Only the records up to the first image are read: later frames are never decoded.
    void readUpToFrame() {
        GifFileType* gif = m_reader.gif();
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            m_reader.check(DGifGetRecordType(gif, &type));
            if (type == TERMINATE_RECORD_TYPE) {
                throw pictureError(m_reader.name(), "the file holds no image");
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                m_reader.check(DGifGetExtension(gif, &code, &block));
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                    GraphicsControlBlock control;
                    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                        m_transparent = control.TransparentColor;
                    }
                }
                while (block != nullptr) {
                    m_reader.check(DGifGetExtensionNext(gif, &block));
                }
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                break;
            }
        }
        m_reader.check(DGifGetImageDesc(gif));
    }

    // Columns of the frame that lie on the screen.
    int visibleWidth() const {
        const GifImageDesc& image = m_reader.gif()->Image;
        return std::clamp(m_width - image.Left, 0, image.Width);
    }

    void readLine() {
        GifFileType* gif = m_reader.gif();
        m_reader.check(DGifGetLine(gif, m_line.data(), gif->Image.Width));
        ++m_linesRead;
    }

    // An interlaced frame sends rows 0, 8, 16... then 4, 12... then 2, 6... then 1, 3...
    void readInterlaced() {
        const GifImageDesc& image = m_reader.gif()->Image;
        const std::uint64_t pixels = static_cast<std::uint64_t>(image.Width) * image.Height;
        const int codeBits = std::min<int>(m_reader.source().lastByte, 8) + 1;
        if (maxLzwPixels(m_reader.source().input.remaining(), codeBits) < pixels) {
            throw pictureError(m_reader.name(),
                               "its data cannot fill the " + std::to_string(image.Width) + " x " +
                                   std::to_string(image.Height) + " pixels of its frame");
        }
        const int visibleRows = std::clamp(m_height - image.Top, 0, image.Height);
        m_whole.resize(static_cast<std::size_t>(visibleWidth()) * visibleRows);
        struct Pass {
            int first, step;
        };
        static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        for (const Pass& pass : kPasses) {
            for (int row = pass.first; row < image.Height; row += pass.step) {
                readLine();
                if (row < visibleRows) {
                    std::copy_n(
                        m_line.begin(), visibleWidth(),
                        m_whole.begin() + static_cast<std::ptrdiff_t>(row) * visibleWidth());
                }
            }
        }
    }

    // One frame row's visible pixels; the transparent colour and indices past the table leave
    // the background.
    template <int kChannels>
    void paint(const GifPixelType* line, std::uint8_t* row) const {
        const int visible = visibleWidth();
        if (visible == 0) {
            return;
        }
        std::uint8_t* out = row + static_cast<std::size_t>(m_reader.gif()->Image.Left) * kChannels;
        for (int x = 0; x < visible; ++x, out += kChannels) {
            const int index = line[x];
            if (index == m_transparent || index >= m_colors->ColorCount) {
                continue;
            }
            const GifColorType& color = m_colors->Colors[index];
            out[0] = color.Red;
            out[1] = color.Green;
            out[2] = color.Blue;
            if constexpr (kChannels == 4) {
                out[3] = 0xFF;
            }
        }
    }

    GifReader m_reader;
    const ColorMapObject* m_colors = nullptr;
    int m_transparent = NO_TRANSPARENT_COLOR;
    bool m_alpha = false;  // rows are RGBA
    int m_width = 0;
    int m_height = 0;
    int m_frameRows = 0;  // none when the frame is empty
    bool m_interlaced = false;
    int m_linesRead = 0;
    std::vector<GifPixelType> m_line;
    std::vector<GifPixelType> m_whole;  // an interlaced frame's visible part
    int m_next = 0;
};

// Skips a chain of data sub-blocks up to its empty one; false when the file ends first.
bool skipSubBlocks(ForwardReader& in) {
    for (;;) {
        std::uint8_t size = 0;
        if (!in.byte(size)) {
            return false;
        }
        if (size == 0) {
            return true;
        }
        if (!in.skip(size)) {
            return false;
        }
    }
}

// Bytes of the colour table that a screen or image descriptor's flags announce, or 0.
std::uint64_t colorTableBytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? std::uint64_t{3} << ((flags & 0x07) + 1) : 0;
}

// Walks every block of the file to its trailer without decoding any: the first frame must be
// decodable as far as its blocks tell, and later frames must at least lie inside the file.
void checkWhole(PictureInput& input) {
    const std::filesystem::path& name = input.name();
    ForwardReader in(input, 0);
    const auto cutShort = [&] { return pictureError(name, kCutShort); };
    std::uint8_t screen[13];  // signature and logical screen descriptor
    if (!in.read(screen, sizeof screen)) {
        throw cutShort();
    }
    const std::uint64_t globalColors = colorTableBytes(screen[10]);
    if (!in.skip(globalColors)) {
        throw cutShort();
    }
    int images = 0;
    for (;;) {
        std::uint8_t block = 0;
        if (!in.byte(block)) {
            throw cutShort();
        }
        switch (block) {
            case 0x3B:  // trailer
                if (images == 0) {
                    throw pictureError(name, "the file holds no image");
                }
                return;
            case 0x21: {  // extension: its label, then sub-blocks
                std::uint8_t label = 0;
                if (!in.byte(label) || !skipSubBlocks(in)) {
                    throw cutShort();
                }
                break;
            }
            case 0x2C: {  // image: descriptor, colours, LZW code size, then sub-blocks
                std::uint8_t descriptor[9];
                if (!in.read(descriptor, sizeof descriptor)) {
                    throw cutShort();
                }
                const std::uint64_t localColors = colorTableBytes(descriptor[8]);
                if (images == 0 && localColors == 0 && globalColors == 0) {
                    throw pictureError(name, "the image has no colour table");
                }
                std::uint8_t codeSize = 0;
                if (!in.skip(localColors) || !in.byte(codeSize) || !skipSubBlocks(in)) {
                    throw cutShort();
                }
                ++images;
                break;
            }
            default:
                throw pictureError(name, "damaged GIF data: unknown block type");
        }
    }
}

}  // namespace

std::unique_ptr<PictureRows> openGifRows(PictureInput input) {
    return std::make_unique<GifRows>(std::move(input));
}

PictureSize readGifSize(PictureInput input) {
    GifReader reader(std::move(input));
    checkWhole(reader.input());
    return {reader.gif()->SWidth, reader.gif()->SHeight};
}

}  // namespace tessellor::codecs
