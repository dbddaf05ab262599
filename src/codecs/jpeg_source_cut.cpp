#include "codecs/jpeg_source_cut.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/jpeg_compressor.h"
#include "codecs/jpeg_reader.h"

namespace tessellor::codecs {

namespace {

std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step * step;
}

// The grid of a header already read, if its tiles can be cut on it.
std::optional<CutGrid> gridOf(JpegReader& reader, Orient orient) {
    const jpeg_decompress_struct& info = reader.info();
    const bool colours = (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) ||
                         (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE);
    // A turned tile would need its blocks turned too, and edge blocks that do not turn whole.
    if (!colours || info.data_precision != 8 ||
        (orient == Orient::Upright && reader.orientation() != 1)) {
        return std::nullopt;
    }
    // A single component is coded block by block whatever its factors say.
    const int across = info.num_components == 1 ? 1 : info.max_h_samp_factor;
    const int down = info.num_components == 1 ? 1 : info.max_v_samp_factor;
    return CutGrid{across * DCTSIZE, down * DCTSIZE, reader.coefficientBytes()};
}

class JpegCut : public SourceCut {
public:
    JpegCut(PictureInput input, Orient orient, std::uint64_t memoryLimit)
        : m_reader(std::move(input)) {
        m_reader.readHeader();
        if (const std::optional<CutGrid> grid = gridOf(m_reader, orient)) {
            m_grid = *grid;
        }
        if (m_grid.width == 0 || m_grid.sourceBytes > memoryLimit) {
            return;
        }
        jpeg_decompress_struct& info = m_reader.info();
        info.mem->max_memory_to_use = static_cast<long>(memoryLimit);
        jvirt_barray_ptr* arrays = nullptr;
        m_reader.call([&] { arrays = jpeg_read_coefficients(&info); });
        // Every row's address, taken once: the arrays are all in memory, and writers on several
        // threads then only read them.
        m_rows.resize(static_cast<std::size_t>(info.num_components));
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            const auto rows = static_cast<JDIMENSION>(roundUp(
                component.height_in_blocks, static_cast<unsigned>(component.v_samp_factor)));
            const auto step = static_cast<JDIMENSION>(component.v_samp_factor);
            std::vector<JBLOCKROW>& out = m_rows[static_cast<std::size_t>(c)];
            out.reserve(rows);
            for (JDIMENSION row = 0; row < rows; row += step) {
                JBLOCKARRAY got = nullptr;
                m_reader.call([&] {
                    got = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info),
                                                       arrays[c], row, step, FALSE);
                });
                out.insert(out.end(), got, got + step);
            }
        }
        m_ready = true;
    }

    bool ready() const { return m_ready; }

    int width() const override { return static_cast<int>(m_reader.info().image_width); }
    int height() const override { return static_cast<int>(m_reader.info().image_height); }
    CutGrid grid() const override { return m_grid; }

    std::uint64_t tileBytes(int tileWidth, int tileHeight) const override {
        const jpeg_decompress_struct& info = m_reader.info();
        std::uint64_t total = 0;
        for (int c = 0; c < info.num_components; ++c) {
            const Blocks blocks = blocksOf(c, tileWidth, tileHeight);
            total += blocks.columns * blocks.rows * sizeof(JBLOCK);
        }
        // The compressor's own state and buffers besides the coefficients.
        return total + 256 * 1024;
    }

    void write(int left, int top, int tileWidth, int tileHeight, OutputFile& out,
               const PictureMetadata* metadata) const override {
        if (!cuts(left, top, tileWidth, tileHeight) || !m_ready) {
            throw std::logic_error("a tile off the source's block grid");
        }
        jpeg_decompress_struct& source = m_reader.info();
        Compressor compressor;
        auto dest = std::make_unique<JpegDestination>();
        compressor.writeTo(*dest, out);
        jpeg_compress_struct* cinfo = compressor.get();
        const int components = source.num_components;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        compressor.call([&] {
            jpeg_copy_critical_parameters(&source, cinfo);
            cinfo->image_width = static_cast<JDIMENSION>(tileWidth);
            cinfo->image_height = static_cast<JDIMENSION>(tileHeight);
            // The markers a tile encoded from pixels has: JFIF 1.01, its density, its profile.
            cinfo->JFIF_major_version = 1;
            cinfo->JFIF_minor_version = 1;
            setJpegDensity(cinfo, metadata);
            if (source.progressive_mode) {
                jpeg_simple_progression(cinfo);
            } else {
                cinfo->optimize_coding = TRUE;
            }
            for (int c = 0; c < components; ++c) {
                const Blocks blocks = blocksOf(c, tileWidth, tileHeight);
                arrays[c] = cinfo->mem->request_virt_barray(
                    reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, TRUE,
                    static_cast<JDIMENSION>(blocks.columns), static_cast<JDIMENSION>(blocks.rows),
                    static_cast<JDIMENSION>(source.comp_info[c].v_samp_factor));
            }
            cinfo->mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(cinfo));
            for (int c = 0; c < components; ++c) {
                copyBlocks(c, left, top, tileWidth, tileHeight, cinfo, arrays[c]);
            }
            jpeg_write_coefficients(cinfo, arrays);
            if (metadata && !metadata->iccProfile.empty()) {
                jpeg_write_icc_profile(cinfo, metadata->iccProfile.data(),
                                       static_cast<unsigned int>(metadata->iccProfile.size()));
            }
            jpeg_finish_compress(cinfo);
        });
    }

private:
    struct Blocks {
        std::uint64_t columns = 0;  // padded to whole MCUs, as the library asks
        std::uint64_t rows = 0;
    };

    // The blocks component `c` of a tile of that size takes.
    Blocks blocksOf(int c, int tileWidth, int tileHeight) const {
        const jpeg_decompress_struct& info = m_reader.info();
        const jpeg_component_info& component = info.comp_info[c];
        const auto h = static_cast<std::uint64_t>(component.h_samp_factor);
        const auto v = static_cast<std::uint64_t>(component.v_samp_factor);
        const auto maxH = static_cast<std::uint64_t>(info.max_h_samp_factor);
        const auto maxV = static_cast<std::uint64_t>(info.max_v_samp_factor);
        const std::uint64_t samplesAcross =
            (static_cast<std::uint64_t>(tileWidth) * h + maxH - 1) / maxH;
        const std::uint64_t samplesDown =
            (static_cast<std::uint64_t>(tileHeight) * v + maxV - 1) / maxV;
        return {roundUp((samplesAcross + DCTSIZE - 1) / DCTSIZE, h),
                roundUp((samplesDown + DCTSIZE - 1) / DCTSIZE, v)};
    }

    // Copies component `c`'s blocks of the tile into `array`; blocks past the source's padded
    // edge stay zero (only ever MCU padding, which no decoder shows).
    void copyBlocks(int c, int left, int top, int tileWidth, int tileHeight,
                    jpeg_compress_struct* cinfo, jvirt_barray_ptr array) const {
        const jpeg_decompress_struct& info = m_reader.info();
        const jpeg_component_info& component = info.comp_info[c];
        const std::vector<JBLOCKROW>& rows = m_rows[static_cast<std::size_t>(c)];
        const Blocks blocks = blocksOf(c, tileWidth, tileHeight);
        const std::uint64_t sourceColumns =
            roundUp(component.width_in_blocks, static_cast<unsigned>(component.h_samp_factor));
        // On the grid, the tile's corner is a whole number of this component's blocks in.
        const std::uint64_t firstColumn = static_cast<std::uint64_t>(left) *
                                          static_cast<unsigned>(component.h_samp_factor) /
                                          static_cast<unsigned>(info.max_h_samp_factor) / DCTSIZE;
        const std::uint64_t firstRow = static_cast<std::uint64_t>(top) *
                                       static_cast<unsigned>(component.v_samp_factor) /
                                       static_cast<unsigned>(info.max_v_samp_factor) / DCTSIZE;
        const std::uint64_t columns =
            firstColumn < sourceColumns ? std::min(blocks.columns, sourceColumns - firstColumn) : 0;
        const auto step = static_cast<JDIMENSION>(component.v_samp_factor);
        for (std::uint64_t row = 0; row < blocks.rows; row += step) {
            JBLOCKARRAY target =
                cinfo->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(cinfo), array,
                                               static_cast<JDIMENSION>(row), step, TRUE);
            for (JDIMENSION i = 0; i < step; ++i) {
                const std::uint64_t from = firstRow + row + i;
                if (from < rows.size() && columns > 0) {
                    std::memcpy(target[i], rows[from] + firstColumn, columns * sizeof(JBLOCK));
                }
            }
        }
    }

    // The reader's state is only read once the coefficients are in.
    mutable JpegReader m_reader;
    CutGrid m_grid;
    std::vector<std::vector<JBLOCKROW>> m_rows;  // each component's block rows
    bool m_ready = false;
};

}  // namespace

std::optional<CutGrid> readJpegCutGrid(PictureInput input, Orient orient) {
    JpegReader reader(std::move(input));
    reader.readHeader();
    return gridOf(reader, orient);
}

std::unique_ptr<SourceCut> openJpegCut(PictureInput input, Orient orient,
                                       std::uint64_t memoryLimit) {
    auto cut = std::make_unique<JpegCut>(std::move(input), orient, memoryLimit);
    if (!cut->ready()) {
        return nullptr;
    }
    return cut;
}

}  // namespace tessellor::codecs
