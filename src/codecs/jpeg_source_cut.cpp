#include "codecs/jpeg_source_cut.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "codecs/jpeg_compressor.h"
#include "codecs/jpeg_huffman_tables.h"
#include "codecs/jpeg_reader.h"
// clang-format off
#include <jerror.h>
// clang-format on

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

// The source's coefficients, in a mapping of our own that jpeg_read_coefficients decodes into.
// The library's own arrays are zeroed and faulted in a small page at a time before the decoder
// writes them; fresh anonymous pages are zero already, and taken as huge pages they fault some
// 500 times less often, which on a virtual machine was most of the time the cut took.
class SourceBlocks {
public:
    // Room for the coefficients `info`'s header declares, each component padded to whole MCUs as
    // the library pads it. Only pages the decoder writes take memory. Throws std::bad_alloc.
    explicit SourceBlocks(const jpeg_decompress_struct& info) {
        std::uint64_t blocks = 0;
        std::uint64_t rows = 0;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            Array& array = m_arrays[static_cast<std::size_t>(c)];
            array.columns = static_cast<JDIMENSION>(
                roundUp(component.width_in_blocks, static_cast<unsigned>(component.h_samp_factor)));
            array.count = static_cast<JDIMENSION>(roundUp(
                component.height_in_blocks, static_cast<unsigned>(component.v_samp_factor)));
            blocks += std::uint64_t{array.columns} * array.count;
            rows += array.count;
        }
        m_components = info.num_components;
        m_rows.resize(static_cast<std::size_t>(rows));
        static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE));
        const std::uint64_t bytes =
            roundUp(std::max<std::uint64_t>(blocks, 1) * sizeof(JBLOCK), page);
        if (bytes > SIZE_MAX - kHugePage) {
            throw std::bad_alloc();
        }
        // Mapped with room to start on a huge page's boundary, then trimmed to just the blocks.
        m_bytes = static_cast<std::size_t>(bytes);
        const std::size_t room = m_bytes + kHugePage;
        void* mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        const auto address = reinterpret_cast<std::uintptr_t>(mapped);
        const auto aligned = static_cast<std::uintptr_t>(roundUp(address, kHugePage));
        if (aligned > address) {
            ::munmap(mapped, aligned - address);
        }
        ::munmap(reinterpret_cast<void*>(aligned + m_bytes), address + room - aligned - m_bytes);
        m_mapping = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        ::madvise(m_mapping, m_bytes, MADV_HUGEPAGE);  // only a hint: small pages serve too
#endif
        auto* first = static_cast<JBLOCK*>(m_mapping);
        JBLOCKROW* table = m_rows.data();
        JBLOCK* next = first;
        for (int c = 0; c < m_components; ++c) {
            Array& array = m_arrays[static_cast<std::size_t>(c)];
            array.rows = table;
            for (JDIMENSION row = 0; row < array.count; ++row) {
                table[row] = next;
                next += array.columns;
            }
            table += array.count;
        }
    }
    ~SourceBlocks() {
        ::munmap(m_mapping, m_bytes);
    }
    SourceBlocks(const SourceBlocks&) = delete;
    SourceBlocks& operator=(const SourceBlocks&) = delete;

    // Reads `info`'s coefficients into these blocks.
    void read(JpegReader& reader) {
        jpeg_decompress_struct& info = reader.info();
        jpeg_memory_mgr& memory = *info.mem;
        struct Lent {  // the library's own array functions come back on every path
            jpeg_decompress_struct& info;
            decltype(jpeg_memory_mgr::request_virt_barray) request;
            decltype(jpeg_memory_mgr::access_virt_barray) access;
            ~Lent() {
                info.mem->request_virt_barray = request;
                info.mem->access_virt_barray = access;
                info.client_data = nullptr;
            }
        } lent{info, memory.request_virt_barray, memory.access_virt_barray};
        info.client_data = this;
        memory.request_virt_barray = request;
        memory.access_virt_barray = access;
        reader.call([&] { jpeg_read_coefficients(&info); });
        if (m_requested != m_components) {
            throw pictureError(reader.file(), "damaged JPEG data: no coefficients were read");
        }
    }

    // Component `c`'s rows of blocks.
    const JBLOCKROW* rows(int c) const {
        return m_arrays[static_cast<std::size_t>(c)].rows;
    }

private:
    static constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

    struct Array {
        JBLOCKROW* rows = nullptr;
        JDIMENSION columns = 0;
        JDIMENSION count = 0;
    };

    // The coefficient controller asks for one array a component, in their order; each is
    // handed the one made for it.
    static jvirt_barray_ptr request(j_common_ptr info, int, boolean, JDIMENSION columns,
                                    JDIMENSION count, JDIMENSION) {
        auto* self = static_cast<SourceBlocks*>(info->client_data);
        if (self->m_requested >= self->m_components) {
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        Array& array = self->m_arrays[static_cast<std::size_t>(self->m_requested)];
        if (columns != array.columns || count != array.count) {
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        ++self->m_requested;
        return reinterpret_cast<jvirt_barray_ptr>(&array);
    }

    static JBLOCKARRAY access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION first,
                              JDIMENSION count, boolean) {
        const auto* array = reinterpret_cast<const Array*>(handle);
        if (first > array->count || count > array->count - first) {
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        return array->rows + first;
    }

    void* m_mapping = nullptr;
    std::size_t m_bytes = 0;
    std::array<Array, MAX_COMPONENTS> m_arrays{};
    int m_components = 0;
    int m_requested = 0;
    std::vector<JBLOCKROW> m_rows;  // every component's, one after the other
};

// One component of a tile as the compressor reads it: rows of the source's own blocks from the
// tile's first column. The transcoder only reads them and makes the padding blocks past the
// tile's last column and row itself, so tiles written at once share the source's blocks.
class TileRows {
public:
    explicit TileRows(std::vector<JBLOCKROW> rows = {}) : m_rows(std::move(rows)) {}

    // Rows `first` to `first + count`; null past the tile's padded rows.
    JBLOCKARRAY rows(JDIMENSION first, JDIMENSION count) {
        if (first > m_rows.size() || count > m_rows.size() - first) {
            return nullptr;
        }
        return m_rows.data() + first;
    }

    // The compressor's access to the array whose handle is a TileRows.
    static JBLOCKARRAY access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION first,
                              JDIMENSION count, boolean writable) {
        JBLOCKARRAY rows =
            writable ? nullptr : reinterpret_cast<TileRows*>(handle)->rows(first, count);
        if (rows == nullptr) {
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        return rows;
    }

private:
    std::vector<JBLOCKROW> m_rows;
};

// The Huffman symbols of a tile's one sequential scan, counted for each table as jctrans codes
// them: its components interleaved MCU by MCU (a single one block by block), with padding
// blocks past the last column and row that repeat the DC before them and have no AC.
struct ScanCounts {
    std::array<HuffmanCounts, NUM_HUFF_TBLS> dc{};
    std::array<HuffmanCounts, NUM_HUFF_TBLS> ac{};

    // False when a coefficient is too large to code.
    bool count(const jpeg_compress_struct& cinfo, std::span<TileRows> tiles) {
        int maxH = 1;
        int maxV = 1;
        for (int c = 0; c < cinfo.num_components; ++c) {
            maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
            maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
        }
        const bool interleaved = cinfo.num_components > 1;
        const auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
        const std::uint64_t mcuColumns = ceilDiv(cinfo.image_width, std::uint64_t{8} * maxH);
        const std::uint64_t mcuRows = ceilDiv(cinfo.image_height, std::uint64_t{8} * maxV);
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            const auto h = static_cast<std::uint64_t>(component.h_samp_factor);
            const auto v = static_cast<std::uint64_t>(component.v_samp_factor);
            const std::uint64_t columns = ceilDiv(std::uint64_t{cinfo.image_width} * h, 8 * maxH);
            const std::uint64_t rows = ceilDiv(std::uint64_t{cinfo.image_height} * v, 8 * maxV);
            HuffmanCounts& dcCounts = dc[static_cast<std::size_t>(component.dc_tbl_no)];
            HuffmanCounts& acCounts = ac[static_cast<std::size_t>(component.ac_tbl_no)];
            int previous = 0;
            const auto block = [&](const JBLOCK& b) {
                if (!countBlockSymbols(b, previous, dcCounts, acCounts)) {
                    return false;
                }
                previous = b[0];
                return true;
            };
            TileRows& tile = tiles[static_cast<std::size_t>(c)];
            for (std::uint64_t mcuRow = 0; mcuRow < mcuRows; ++mcuRow) {
                const std::uint64_t top = mcuRow * v;
                const JBLOCKARRAY band =
                    tile.rows(static_cast<JDIMENSION>(top), static_cast<JDIMENSION>(v));
                if (band == nullptr) {
                    return false;
                }
                if (!interleaved) {
                    for (std::uint64_t y = 0; y < v && top + y < rows; ++y) {
                        for (std::uint64_t x = 0; x < columns; ++x) {
                            if (!block(band[y][x])) {
                                return false;
                            }
                        }
                    }
                    continue;
                }
                std::uint64_t padding = 0;
                for (std::uint64_t mcu = 0; mcu < mcuColumns; ++mcu) {
                    for (std::uint64_t y = 0; y < v; ++y) {
                        for (std::uint64_t x = mcu * h; x < (mcu + 1) * h; ++x) {
                            if (top + y >= rows || x >= columns) {
                                ++padding;
                            } else if (!block(band[y][x])) {
                                return false;
                            }
                        }
                    }
                }
                dcCounts[0] += static_cast<long>(padding);  // no difference
                acCounts[0] += static_cast<long>(padding);  // end of block at once
            }
        }
        return true;
    }
};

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
        m_blocks = std::make_unique<SourceBlocks>(m_reader.info());
        m_blocks->read(m_reader);
    }

    bool ready() const { return m_blocks != nullptr; }

    int width() const override { return static_cast<int>(m_reader.info().image_width); }
    int height() const override { return static_cast<int>(m_reader.info().image_height); }
    CutGrid grid() const override { return m_grid; }

    std::uint64_t tileBytes(int tileWidth, int tileHeight) const override {
        const jpeg_decompress_struct& info = m_reader.info();
        std::uint64_t total = 0;
        for (int c = 0; c < info.num_components; ++c) {
            total += blocksOf(c, tileWidth, tileHeight).rows * sizeof(JBLOCKROW);
        }
        // The compressor's own state and buffers.
        return total + 256 * 1024;
    }

    void write(int left, int top, int tileWidth, int tileHeight, OutputFile& out,
               const PictureMetadata* metadata) const override {
        if (!cuts(left, top, tileWidth, tileHeight) || !ready()) {
            throw std::logic_error("a tile off the source's block grid");
        }
        jpeg_decompress_struct& source = m_reader.info();
        const int components = source.num_components;
        std::array<TileRows, MAX_COMPONENTS> tiles;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        for (int c = 0; c < components; ++c) {
            TileRows& tile = tiles[static_cast<std::size_t>(c)];
            tile = TileRows(tileRows(c, left, top, tileWidth, tileHeight));
            arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&tile);
        }
        Compressor compressor;
        auto dest = std::make_unique<JpegDestination>();
        compressor.writeTo(*dest, out);
        jpeg_compress_struct* cinfo = compressor.get();
        compressor.call([&] {
            jpeg_copy_critical_parameters(&source, cinfo);
            cinfo->image_width = static_cast<JDIMENSION>(tileWidth);
            cinfo->image_height = static_cast<JDIMENSION>(tileHeight);
            // The markers a tile encoded from pixels has: JFIF 1.01, its density, its profile.
            cinfo->JFIF_major_version = 1;
            cinfo->JFIF_minor_version = 1;
            setJpegDensity(cinfo, metadata);
            if (source.progressive_mode) {
                jpeg_simple_progression(cinfo);  // its Huffman tables made by a pass of its own
            }
            for (int c = 0; c < components; ++c) {
                for (JHUFF_TBL** table :
                     {&cinfo->dc_huff_tbl_ptrs[cinfo->comp_info[c].dc_tbl_no],
                      &cinfo->ac_huff_tbl_ptrs[cinfo->comp_info[c].ac_tbl_no]}) {
                    if (*table == nullptr) {
                        *table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
                    }
                }
            }
        });
        if (!source.progressive_mode) {
            // The tables libjpeg's second pass would make, from counts taken some four times
            // faster than that pass takes them.
            auto counts = std::make_unique<ScanCounts>();
            if (!counts->count(*cinfo,
                               std::span(tiles).first(static_cast<std::size_t>(components)))) {
                throw pictureError(m_reader.file(),
                                   "damaged JPEG data: a coefficient is out of range");
            }
            for (int c = 0; c < components; ++c) {
                const jpeg_component_info& component = cinfo->comp_info[c];
                setOptimalHuffmanTable(counts->dc[static_cast<std::size_t>(component.dc_tbl_no)],
                                       *cinfo->dc_huff_tbl_ptrs[component.dc_tbl_no]);
                setOptimalHuffmanTable(counts->ac[static_cast<std::size_t>(component.ac_tbl_no)],
                                       *cinfo->ac_huff_tbl_ptrs[component.ac_tbl_no]);
            }
        }
        compressor.call([&] {
            cinfo->mem->access_virt_barray = TileRows::access;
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
        std::uint64_t columns = 0;  // padded to whole MCUs, as the library pads them
        std::uint64_t rows = 0;
        std::uint64_t realRows = 0;  // rows that hold the tile's pixels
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
        const std::uint64_t realRows = (samplesDown + DCTSIZE - 1) / DCTSIZE;
        return {roundUp((samplesAcross + DCTSIZE - 1) / DCTSIZE, h), roundUp(realRows, v),
                realRows};
    }

    // Component `c`'s rows of the tile, each from the tile's first column; the padding rows
    // past the last, which the compressor never reads, repeat it.
    std::vector<JBLOCKROW> tileRows(int c, int left, int top, int tileWidth, int tileHeight) const {
        const jpeg_decompress_struct& info = m_reader.info();
        const jpeg_component_info& component = info.comp_info[c];
        const Blocks blocks = blocksOf(c, tileWidth, tileHeight);
        // On the grid, the tile's corner is a whole number of this component's blocks in.
        const std::uint64_t firstColumn = static_cast<std::uint64_t>(left) *
                                          static_cast<unsigned>(component.h_samp_factor) /
                                          static_cast<unsigned>(info.max_h_samp_factor) / DCTSIZE;
        const std::uint64_t firstRow = static_cast<std::uint64_t>(top) *
                                       static_cast<unsigned>(component.v_samp_factor) /
                                       static_cast<unsigned>(info.max_v_samp_factor) / DCTSIZE;
        const JBLOCKROW* source = m_blocks->rows(c);
        std::vector<JBLOCKROW> rows(blocks.rows);
        for (std::uint64_t row = 0; row < blocks.rows; ++row) {
            rows[row] = source[firstRow + std::min(row, blocks.realRows - 1)] + firstColumn;
        }
        return rows;
    }

    // The reader's state is only read once the coefficients are in.
    mutable JpegReader m_reader;
    CutGrid m_grid;
    std::unique_ptr<SourceBlocks> m_blocks;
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
