#include "codecs/jpeg_source_cut.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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

std::uint64_t ceilDiv(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step;
}

// How the stored picture's axes lie in the upright one (EXIF orientations 1 to 8): upright x
// runs along stored y when transposed, and a mirrored stored axis is read from its far end.
struct Turn {
    bool transpose = false;
    bool mirrorX = false;
    bool mirrorY = false;

    bool none() const { return !transpose && !mirrorX && !mirrorY; }
};

Turn turnOf(int orientation) {
    switch (orientation) {
        case 2:
            return {false, true, false};
        case 3:
            return {false, true, true};
        case 4:
            return {false, false, true};
        case 5:
            return {true, false, false};
        case 6:
            return {true, false, true};
        case 7:
            return {true, true, true};
        case 8:
            return {true, true, false};
        default:
            return {};
    }
}

Turn turnFor(const JpegReader& reader, Orient orient) {
    return orient == Orient::Upright ? turnOf(reader.orientation()) : Turn{};
}

// A block of coefficients turned as its pixels turn: transposed, and each mirror changing the
// sign of the odd frequencies along the stored axis it reverses.
class BlockTurn {
public:
    explicit BlockTurn(Turn turn) {
        for (int v = 0; v < DCTSIZE; ++v) {
            for (int u = 0; u < DCTSIZE; ++u) {
                const int to = turn.transpose ? u * DCTSIZE + v : v * DCTSIZE + u;
                m_from[static_cast<std::size_t>(to)] = static_cast<std::uint8_t>(v * DCTSIZE + u);
                if ((turn.mirrorX && (u & 1)) != (turn.mirrorY && (v & 1))) {
                    m_negated |= std::uint64_t{1} << to;
                }
            }
        }
    }

    void apply(const JBLOCK& in, JBLOCK& out) const {
        for (std::size_t i = 0; i < DCTSIZE2; ++i) {
            const JCOEF c = in[m_from[i]];
            out[i] = (m_negated >> i & 1) != 0 ? static_cast<JCOEF>(-c) : c;
        }
    }

private:
    std::array<std::uint8_t, DCTSIZE2> m_from{};  // the stored coefficient each one comes from
    std::uint64_t m_negated = 0;
};

// The grid of a header already read, in the picture as it is cut, if its tiles can be cut on it.
std::optional<CutGrid> gridOf(const JpegReader& reader, Orient orient) {
    const jpeg_decompress_struct& info = reader.info();
    const bool colours = (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) ||
                         (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE);
    if (!colours || info.data_precision != 8) {
        return std::nullopt;
    }
    // A single component is coded block by block whatever its factors say.
    const int across = info.num_components == 1 ? 1 : info.max_h_samp_factor;
    const int down = info.num_components == 1 ? 1 : info.max_v_samp_factor;
    // A tile turns whole where the edges that become its left and top are MCU edges of the
    // stored picture; those of a mirrored axis count from the edge with the partial MCU.
    const Turn turn = turnFor(reader, orient);
    CutGrid grid{across * DCTSIZE, down * DCTSIZE, reader.coefficientBytes()};
    grid.x =
        turn.mirrorX ? static_cast<int>(info.image_width % static_cast<unsigned>(grid.width)) : 0;
    grid.y =
        turn.mirrorY ? static_cast<int>(info.image_height % static_cast<unsigned>(grid.height)) : 0;
    if (turn.transpose) {
        std::swap(grid.width, grid.height);
        std::swap(grid.x, grid.y);
    }
    return grid;
}

// Whether a quantisation table takes other values after the first scan. Each component keeps
// the table its first scan found while a tile has one table a slot, so the cut cannot copy such
// a source's tables. A table first defined between scans is no change.
bool quantTablesChange(JpegReader& reader) {
    constexpr std::uint8_t kDefineQuantTables = 0xDB;
    using Table = std::array<UINT16, DCTSIZE2>;  // row by row, as libjpeg keeps it
    std::array<std::optional<Table>, NUM_QUANT_TBLS> tables;
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        if (const JQUANT_TBL* table = reader.info().quant_tbl_ptrs[t]) {
            tables[static_cast<std::size_t>(t)].emplace();
            std::copy(std::begin(table->quantval), std::end(table->quantval),
                      tables[static_cast<std::size_t>(t)]->begin());
        }
    }
    bool changes = false;
    reader.forEachSegmentAfterFirstScan(
        kDefineQuantTables, [&](std::span<const std::uint8_t> data) {
            while (!data.empty()) {
                const bool wide = (data[0] >> 4) != 0;
                const std::size_t slot = data[0] & 0x0F;
                const std::size_t bytes = 1 + DCTSIZE2 * (wide ? 2 : 1);
                if (slot >= NUM_QUANT_TBLS || data.size() < bytes) {
                    changes = true;  // damaged: decoding tells how
                    return;
                }
                Table table{};
                for (std::size_t k = 0; k < DCTSIZE2; ++k) {
                    const std::size_t at = 1 + (wide ? 2 * k : k);
                    table[static_cast<std::size_t>(kZigzagOrder[k])] =
                        static_cast<UINT16>(wide ? data[at] << 8 | data[at + 1] : data[at]);
                }
                changes = changes || (tables[slot] && *tables[slot] != table);
                tables[slot] = table;
                data = data.subspan(bytes);
            }
        });
    return changes;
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

// One component of a tile as the compressor reads it, a band of rows at a time. Upright in the
// stored picture, its rows are the source's own from the tile's first column; turned, each band
// is turned into a buffer of the tile's as it is asked for. The transcoder only reads the blocks
// and makes the padding blocks past the tile's last column and row itself, so tiles written at
// once share the source's blocks.
class TileRows {
public:
    // Where a tile's blocks of one component are in the stored picture's.
    struct Place {
        const JBLOCKROW* source = nullptr;  // the stored component's rows
        Turn turn;
        // The stored block at the tile's top left corner; on a mirrored axis the one after it,
        // the tile's blocks running back from there.
        std::uint64_t column = 0;
        std::uint64_t row = 0;
        std::uint64_t columns = 0;  // the tile's, of which the compressor reads...
        std::uint64_t rows = 0;     // ... these, in bands of
        std::uint64_t band = 1;     // rows; it asks for whole bands
    };

    TileRows() = default;
    explicit TileRows(const Place& place) : m_place(place), m_turn(place.turn) {
        const std::uint64_t padded = roundUp(place.rows, place.band);
        if (place.turn.none()) {
            m_rows.resize(padded);
            for (std::uint64_t r = 0; r < padded; ++r) {
                // Padding rows, never read, repeat the last.
                m_rows[r] = place.source[place.row + std::min(r, place.rows - 1)] + place.column;
            }
        } else {
            m_buffer = std::make_unique<JBLOCK[]>(place.band * place.columns);
            m_rows.resize(padded);
        }
    }

    // Rows `first` to `first + count`, a band at most; null past the tile's padded rows.
    JBLOCKARRAY rows(JDIMENSION first, JDIMENSION count) {
        if (first > m_rows.size() || count > m_rows.size() - first) {
            return nullptr;
        }
        if (m_buffer == nullptr) {
            return m_rows.data() + first;
        }
        if (count > m_place.band) {
            return nullptr;
        }
        const Place& p = m_place;
        for (JDIMENSION i = 0; i < count; ++i) {
            JBLOCKROW out = m_buffer.get() + std::size_t{i} * p.columns;
            m_rows[first + i] = out;
            const std::uint64_t r = first + i;
            if (r >= p.rows) {
                continue;
            }
            for (std::uint64_t k = 0; k < p.columns; ++k) {
                // Along the stored x axis runs the tile's row index when transposed.
                const std::uint64_t along = p.turn.transpose ? r : k;
                const std::uint64_t down = p.turn.transpose ? k : r;
                const std::uint64_t x = p.turn.mirrorX ? p.column - 1 - along : p.column + along;
                const std::uint64_t y = p.turn.mirrorY ? p.row - 1 - down : p.row + down;
                m_turn.apply(p.source[y][x], out[k]);
            }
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
    Place m_place;
    BlockTurn m_turn{Turn{}};
    std::vector<JBLOCKROW> m_rows;
    std::unique_ptr<JBLOCK[]> m_buffer;  // a band of turned blocks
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
        const std::optional<CutGrid> grid = gridOf(m_reader, orient);
        if (!grid || grid->sourceBytes > memoryLimit) {
            return;
        }
        const jpeg_decompress_struct& info = m_reader.info();
        m_grid = *grid;
        m_turn = turnFor(m_reader, orient);
        m_storedWidth = info.image_width;
        m_storedHeight = info.image_height;
        m_components = info.num_components;
        for (int c = 0; c < info.num_components; ++c) {
            m_sampling[static_cast<std::size_t>(c)] = {info.comp_info[c].h_samp_factor,
                                                       info.comp_info[c].v_samp_factor};
        }
        m_maxSampling = {info.max_h_samp_factor, info.max_v_samp_factor};
        m_mcuHeight = static_cast<std::uint64_t>(info.max_v_samp_factor) * DCTSIZE;
        m_mcuRows = info.total_iMCU_rows;
        m_multipleScans = jpeg_has_multiple_scans(&m_reader.info());
        m_blocks = std::make_unique<SourceBlocks>(info);
    }

    bool ready() const { return m_blocks != nullptr; }

    int width() const override {
        return static_cast<int>(m_turn.transpose ? m_storedHeight : m_storedWidth);
    }
    int height() const override {
        return static_cast<int>(m_turn.transpose ? m_storedWidth : m_storedHeight);
    }
    CutGrid grid() const override { return m_grid; }

    std::uint64_t tileBytes(int tileWidth, int tileHeight) const override {
        std::uint64_t total = 0;
        for (int c = 0; c < m_components; ++c) {
            const TileRows::Place place = shapeOf(c, tileWidth, tileHeight);
            total += roundUp(place.rows, place.band) * sizeof(JBLOCKROW);
            if (!m_turn.none()) {
                total += place.band * place.columns * sizeof(JBLOCK);
            }
        }
        // The compressor's own state and buffers.
        return total + 256 * 1024;
    }

    void read(const std::function<bool()>& stopped) override {
        jpeg_decompress_struct& info = m_reader.info();
        try {
            // A file of one scan has all its tables before it; one of several may add more.
            if (!m_multipleScans) {
                keepCodingOf(info);
            }
            // Rows are done as they come only when there is one scan.
            RowProgress progress{{onRow, 0, 0, 0, 0}, info.progress, this, &stopped};
            struct Restore {
                jpeg_decompress_struct& info;
                jpeg_progress_mgr* progress;
                ~Restore() { info.progress = progress; }
            } restore{info, info.progress};
            if (info.progress != nullptr) {
                info.progress = &progress.base;
            }
            m_blocks->read(m_reader);
            if (m_multipleScans) {
                keepCodingOf(info);
            }
        } catch (...) {
            finishRows(0, true);
            throw;
        }
        finishRows(m_mcuRows, false);
    }

    void write(int left, int top, int tileWidth, int tileHeight, OutputFile& out,
               const PictureMetadata* metadata) const override {
        if (!cuts(left, top, tileWidth, tileHeight) || !ready()) {
            throw std::logic_error("a tile off the source's block grid");
        }
        waitForRows(left, top, tileWidth, tileHeight);
        const jpeg_decompress_struct& source = m_source;
        const int components = source.num_components;
        std::array<TileRows, MAX_COMPONENTS> tiles;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        for (int c = 0; c < components; ++c) {
            TileRows& tile = tiles[static_cast<std::size_t>(c)];
            tile = TileRows(placeOf(c, left, top, tileWidth, tileHeight));
            arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&tile);
        }
        Compressor compressor;
        auto dest = std::make_unique<JpegDestination>();
        compressor.writeTo(*dest, out);
        jpeg_compress_struct* cinfo = compressor.get();
        compressor.call([&] {
            jpeg_copy_critical_parameters(const_cast<jpeg_decompress_struct*>(&source), cinfo);
            cinfo->image_width = static_cast<JDIMENSION>(tileWidth);
            cinfo->image_height = static_cast<JDIMENSION>(tileHeight);
            if (m_turn.transpose) {
                transposeCoding(*cinfo);
            }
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
    // The reader's progress, passed on, and each row of MCUs decoded told to the writers.
    struct RowProgress {
        jpeg_progress_mgr base;  // first, so that the library's pointer is also ours
        jpeg_progress_mgr* reader;
        JpegCut* cut;
        const std::function<bool()>* stopped;
    };

    static void onRow(j_common_ptr info) {
        auto* progress = reinterpret_cast<RowProgress*>(info->progress);
        progress->reader->progress_monitor(info);
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        if (!progress->cut->m_multipleScans) {
            progress->cut->finishRows(
                std::min(decompress->input_iMCU_row, decompress->total_iMCU_rows), false);
        }
        if (*progress->stopped && (*progress->stopped)()) {
            failWith(info, "stopped");
        }
    }

    // The first `rows` rows of MCUs are decoded, or reading failed.
    void finishRows(std::uint64_t rows, bool failed) noexcept {
        {
            std::lock_guard lock(m_mutex);
            if (rows <= m_rowsRead && !failed) {
                return;
            }
            m_rowsRead = std::max(m_rowsRead, rows);
            m_failed = m_failed || failed;
        }
        m_rowsIn.notify_all();
    }

    // Waits until the rows of MCUs the tile's blocks lie in are decoded.
    void waitForRows(int left, int top, int tileWidth, int tileHeight) const {
        const std::uint64_t bottom = storedRect(left, top, tileWidth, tileHeight).bottom;
        const std::uint64_t rows = std::min(ceilDiv(bottom, m_mcuHeight), m_mcuRows);
        std::unique_lock lock(m_mutex);
        m_rowsIn.wait(lock, [&] { return m_rowsRead >= rows || m_failed; });
        if (m_rowsRead < rows) {
            throw pictureError(m_reader.file(), "its data could not be read");
        }
    }

    // A copy of what the tiles' compressors take from the decompressor, made on the reading
    // thread before any row is told to writers, so that they never read what it writes.
    void keepCodingOf(const jpeg_decompress_struct& info) {
        m_source = info;
        for (int c = 0; c < info.num_components; ++c) {
            m_componentInfo[static_cast<std::size_t>(c)] = info.comp_info[c];
            if (const JQUANT_TBL* latched = info.comp_info[c].quant_table) {
                m_latchedTables[static_cast<std::size_t>(c)] = *latched;
                m_componentInfo[static_cast<std::size_t>(c)].quant_table =
                    &m_latchedTables[static_cast<std::size_t>(c)];
            }
        }
        m_source.comp_info = m_componentInfo.data();
        for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
            if (info.quant_tbl_ptrs[t] != nullptr) {
                m_quantTables[static_cast<std::size_t>(t)] = *info.quant_tbl_ptrs[t];
                m_source.quant_tbl_ptrs[t] = &m_quantTables[static_cast<std::size_t>(t)];
            }
        }
        // A table changed after a component's first scan leaves it quantised otherwise than its
        // slot says (readJpegCutGrid refuses such a source up front).
        for (int c = 0; c < info.num_components; ++c) {
            const JQUANT_TBL* latched = info.comp_info[c].quant_table;
            const int t = info.comp_info[c].quant_tbl_no;
            const JQUANT_TBL* slot =
                t >= 0 && t < NUM_QUANT_TBLS ? info.quant_tbl_ptrs[t] : nullptr;
            if (latched != nullptr && slot != nullptr &&
                !std::equal(std::begin(latched->quantval), std::end(latched->quantval),
                            std::begin(slot->quantval))) {
                throw pictureError(m_reader.file(), "its quantisation tables change between scans");
            }
        }
    }

    // A transposed tile's components are sampled the other way round, and each coefficient's
    // quantizer moves with it.
    static void transposeCoding(jpeg_compress_struct& cinfo) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            std::swap(cinfo.comp_info[c].h_samp_factor, cinfo.comp_info[c].v_samp_factor);
        }
        for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
            if (table == nullptr) {
                continue;
            }
            for (int v = 0; v < DCTSIZE; ++v) {
                for (int u = 0; u < v; ++u) {
                    std::swap(table->quantval[v * DCTSIZE + u], table->quantval[u * DCTSIZE + v]);
                }
            }
        }
    }

    struct StoredRect {
        std::uint64_t left = 0;
        std::uint64_t top = 0;
        std::uint64_t right = 0;
        std::uint64_t bottom = 0;
    };

    // The stored picture's pixels a tile of the picture as cut shows.
    StoredRect storedRect(int left, int top, int tileWidth, int tileHeight) const {
        const auto l = static_cast<std::uint64_t>(left);
        const auto t = static_cast<std::uint64_t>(top);
        const auto w = static_cast<std::uint64_t>(tileWidth);
        const auto h = static_cast<std::uint64_t>(tileHeight);
        // Along the stored x axis: the tile's columns, or its rows when transposed.
        const std::uint64_t start = m_turn.transpose ? t : l;
        const std::uint64_t acrossLength = m_turn.transpose ? h : w;
        const std::uint64_t downStart = m_turn.transpose ? l : t;
        const std::uint64_t downLength = m_turn.transpose ? w : h;
        StoredRect r;
        r.left = m_turn.mirrorX ? m_storedWidth - start - acrossLength : start;
        r.right = r.left + acrossLength;
        r.top = m_turn.mirrorY ? m_storedHeight - downStart - downLength : downStart;
        r.bottom = r.top + downLength;
        return r;
    }

    // How many of component `c`'s blocks the compressor reads for a tile of that size.
    TileRows::Place shapeOf(int c, int tileWidth, int tileHeight) const {
        const Sampling& sampling = m_sampling[static_cast<std::size_t>(c)];
        // The tile's own sampling: turned with it.
        const auto h = static_cast<std::uint64_t>(m_turn.transpose ? sampling.v : sampling.h);
        const auto v = static_cast<std::uint64_t>(m_turn.transpose ? sampling.h : sampling.v);
        const auto maxH =
            static_cast<std::uint64_t>(m_turn.transpose ? m_maxSampling.v : m_maxSampling.h);
        const auto maxV =
            static_cast<std::uint64_t>(m_turn.transpose ? m_maxSampling.h : m_maxSampling.v);
        TileRows::Place place;
        place.turn = m_turn;
        place.columns = ceilDiv(ceilDiv(static_cast<std::uint64_t>(tileWidth) * h, maxH), DCTSIZE);
        place.rows = ceilDiv(ceilDiv(static_cast<std::uint64_t>(tileHeight) * v, maxV), DCTSIZE);
        place.band = v;
        return place;
    }

    // Where component `c`'s blocks of a tile on the grid are in the stored picture's.
    TileRows::Place placeOf(int c, int left, int top, int tileWidth, int tileHeight) const {
        TileRows::Place place = shapeOf(c, tileWidth, tileHeight);
        const Sampling& sampling = m_sampling[static_cast<std::size_t>(c)];
        const auto h = static_cast<std::uint64_t>(sampling.h);
        const auto v = static_cast<std::uint64_t>(sampling.v);
        const StoredRect stored = storedRect(left, top, tileWidth, tileHeight);
        place.source = m_blocks->rows(c);
        // On the grid, that corner is a whole number of this component's blocks in.
        place.column = (m_turn.mirrorX ? stored.right : stored.left) * h /
                       static_cast<std::uint64_t>(m_maxSampling.h) / DCTSIZE;
        place.row = (m_turn.mirrorY ? stored.bottom : stored.top) * v /
                    static_cast<std::uint64_t>(m_maxSampling.v) / DCTSIZE;
        return place;
    }

    // The header's fields are only read once it is in; reading the data goes on in `read`.
    mutable JpegReader m_reader;
    CutGrid m_grid;
    Turn m_turn;
    std::uint64_t m_storedWidth = 0;
    std::uint64_t m_storedHeight = 0;
    struct Sampling {
        int h = 1;
        int v = 1;
    };
    int m_components = 0;
    std::array<Sampling, MAX_COMPONENTS> m_sampling{};
    Sampling m_maxSampling;
    std::uint64_t m_mcuHeight = DCTSIZE;  // pixel rows in each row of MCUs
    std::uint64_t m_mcuRows = 0;
    bool m_multipleScans = false;
    std::unique_ptr<SourceBlocks> m_blocks;

    // What the writers take from the decompressor, copied.
    jpeg_decompress_struct m_source{};
    std::array<jpeg_component_info, MAX_COMPONENTS> m_componentInfo{};
    std::array<JQUANT_TBL, NUM_QUANT_TBLS> m_quantTables{};
    std::array<JQUANT_TBL, MAX_COMPONENTS> m_latchedTables{};

    // Rows of MCUs decoded so far, for the writers waiting on them.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_rowsIn;
    std::uint64_t m_rowsRead = 0;
    bool m_failed = false;
};

}  // namespace

std::optional<CutGrid> readJpegCutGrid(PictureInput input, Orient orient) {
    JpegReader reader(std::move(input));
    reader.readHeader();
    std::optional<CutGrid> grid = gridOf(reader, orient);
    // Only a file of several scans has tables after its first.
    if (grid && jpeg_has_multiple_scans(&reader.info()) && quantTablesChange(reader)) {
        return std::nullopt;
    }
    return grid;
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
