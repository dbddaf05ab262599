#include "codecs/heif_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/heif_items.h"
#include "codecs/heif_support.h"
#include "codecs/held_picture.h"
#include "codecs/library_boundary.h"
#include "codecs/memory_room.h"

namespace tessellor::codecs {

void heif::initialise() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

namespace {

using base::be32;
// An HEVC image item is coded in intra mode only, where each coding unit of at most 64 x 64
// pixels spends at least one bypass-coded bit on its prediction mode: an item with fewer bits
// than that cannot describe the picture it claims.
constexpr std::uint64_t kLargestCodingUnit = 64;

void check(const heif_error& error, const std::filesystem::path& name) {
    if (error.code == heif_error_Ok) {
        return;
    }
    const std::string detail = error.message != nullptr ? error.message : "";
    // A security limit is the file's claim, not the machine's memory; a decoder plugin (libde265:
    // "out of memory") tells of its own only in words.
    if ((error.code == heif_error_Memory_allocation_error &&
         error.subcode != heif_suberror_Security_limit_exceeded) ||
        (error.code == heif_error_Decoder_plugin_error &&
         detail.find("memory") != std::string::npos)) {
        throwOutOfMemory();
    }
    throw pictureError(name, "damaged HEIF file" + (detail.empty() ? "" : " (" + detail + ")"));
}

[[noreturn]] void damaged(const std::filesystem::path& name, const std::string& why) {
    throw pictureError(name, "damaged HEIF file (" + why + ")");
}

// libheif reads the whole file through these, for pictures we do not read ourselves.
std::int64_t positionOf(void* input) {
    return static_cast<std::int64_t>(static_cast<PictureInput*>(input)->position());
}
int readFrom(void* data, std::size_t size, void* input) {
    return static_cast<PictureInput*>(input)->read(data, size) == size ? 0 : -1;
}
int seekIn(std::int64_t position, void* input) {
    return position >= 0 &&
                   static_cast<PictureInput*>(input)->seek(static_cast<std::uint64_t>(position))
               ? 0
               : -1;
}
heif_reader_grow_status waitForSize(std::int64_t target, void* input) {
    const std::uint64_t size = static_cast<PictureInput*>(input)->size();
    return target >= 0 && static_cast<std::uint64_t>(target) <= size
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader{1, positionOf, readFrom, seekIn, waitForSize};

// A file read by libheif, with its primary image.
struct HeifFile {
    heif::Context context;
    heif::Handle primary;
};

HeifFile openContext(const std::filesystem::path& name,
                     const std::function<heif_error(heif_context*)>& read) {
    heif::initialise();
    HeifFile file;
    file.context.reset(heif_context_alloc());
    if (!file.context) {
        throwOutOfMemory();
    }
    check(read(file.context.get()), name);
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(file.context.get(), &primary), name);
    file.primary.reset(primary);
    return file;
}

// libheif reading one image, or an image and its alpha, taken out of the file (`bytes` must
// outlive what is returned).
HeifFile openExtracted(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& name) {
    return openContext(name, [&](heif_context* context) {
        return heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(),
                                                          nullptr);
    });
}

// libheif reading the whole file, for a primary image that is neither coded nor a plain grid.
HeifFile openWhole(PictureInput& input) {
    if (!input.seek(0)) {
        throw pictureError(input.name(), kCutShort);
    }
    return openContext(input.name(), [&](heif_context* context) {
        return heif_context_read_from_reader(context, &kReader, &input, nullptr);
    });
}

heif::Image decode(const heif_image_handle* handle, heif_colorspace colorspace, heif_chroma chroma,
                   const std::filesystem::path& name) {
    heif::DecodingOptions options(heif_decoding_options_alloc());
    if (!options) {
        throwOutOfMemory();
    }
    options->convert_hdr_to_8bit = 0;
    heif_image* decoded = nullptr;
    // A thread libheif or its decoder could not start is memory that ran out.
    const heif_error error = withRefusalsAsMemory(
        [&] { return heif_decode_image(handle, &decoded, colorspace, chroma, options.get()); });
    // libheif tells of a conversion step that found no memory for its planes as an unsupported
    // conversion (we ask only for conversions it has): so it is when a memory limit leaves less
    // room than the converted image, 16-bit with alpha at most, takes.
    if (error.code == heif_error_Unsupported_feature &&
        error.subcode == heif_suberror_Unsupported_color_conversion) {
        const std::optional<std::uint64_t> room = memoryRoom();
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(std::max(heif_image_handle_get_width(handle), 0)) *
            static_cast<std::uint64_t>(std::max(heif_image_handle_get_height(handle), 0));
        if (room && *room < pixels * 8 + (std::uint64_t{16} << 20)) {
            throwOutOfMemory();
        }
    }
    check(error, name);
    return heif::Image(decoded);
}

// Samples of `bits` bits scaled to 16, rounded.
void widen(const std::uint8_t* in, std::uint16_t* out, std::size_t samples, int bits) {
    const std::uint32_t most = (1u << bits) - 1;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint32_t value = std::min<std::uint32_t>(in[2 * i] | in[2 * i + 1] << 8, most);
        out[i] = static_cast<std::uint16_t>((value * 65535u + most / 2) / most);
    }
}

// Straight alpha from alpha that was multiplied in, for 8-bit RGBA.
void unpremultiply(std::uint8_t* p, int width) {
    for (int x = 0; x < width; ++x, p += 4) {
        if (p[3] != 0 && p[3] != 255) {
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + p[3] / 2u) / p[3]));
            }
        }
    }
}

// How a decoded picture's samples become rows: 8 bits kept, deeper ones widened to 16.
struct SampleLayout {
    PixelFormat format;
    int bits = 8;  // of the decoded samples
    bool premultiplied = false;

    void convert(const std::uint8_t* in, std::uint8_t* out, int width) const {
        if (format.bits == 16) {
            widen(in, reinterpret_cast<std::uint16_t*>(out),
                  static_cast<std::size_t>(width) * format.channels, bits);
            return;
        }
        std::memcpy(out, in, static_cast<std::size_t>(width) * format.bytesPerPixel());
        if (premultiplied && format.alpha()) {
            unpremultiply(out, width);
        }
    }
};

PixelFormat formatOf(const heif_image_handle* handle) {
    return PixelFormat::of(false, heif_image_handle_has_alpha_channel(handle) != 0,
                           heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 16 : 8);
}

heif_chroma interleavedChroma(PixelFormat format) {
    return format.bits == 16
               ? (format.alpha() ? heif_chroma_interleaved_RRGGBBAA_LE
                                 : heif_chroma_interleaved_RRGGBB_LE)
               : (format.alpha() ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
}

int bitsOf(const heif_image* image, heif_channel channel, PixelFormat format,
           const std::filesystem::path& name) {
    if (format.bits == 8) {
        return 8;
    }
    const int range = heif_image_get_bits_per_pixel_range(image, channel);
    if (range < 9 || range > 16) {
        damaged(name, "its samples have " + std::to_string(range) + " bits");
    }
    return range;
}

std::vector<std::uint8_t> profileOf(const heif_image_handle* handle,
                                    const std::filesystem::path& name) {
    std::vector<std::uint8_t> profile;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        profile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        check(heif_image_handle_get_raw_color_profile(handle, profile.data()), name);
    }
    return profile;
}

// A picture libheif decoded whole, its rows read from libheif's own image: never a second copy.
class DecodedRows : public PictureRows {
public:
    DecodedRows(heif::Image image, SampleLayout layout, PictureMetadata metadata)
        : m_image(std::move(image)), m_layout(layout), m_metadata(std::move(metadata)) {
        m_plane = heif_image_get_plane_readonly(m_image.get(), heif_channel_interleaved, &m_stride);
        m_width = heif_image_get_width(m_image.get(), heif_channel_interleaved);
        m_height = heif_image_get_height(m_image.get(), heif_channel_interleaved);
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    PixelFormat format() const override { return m_layout.format; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        for (int y = 0; y < count; ++y, ++m_next) {
            m_layout.convert(m_plane + static_cast<std::size_t>(m_next) * m_stride,
                             first + stride * static_cast<std::size_t>(y), m_width);
        }
    }

    // 8-bit rows of straight alpha are libheif's own, as they are.
    std::optional<RasterView> heldRows(int count) override {
        if (m_layout.format.bits != 8 || (m_layout.premultiplied && m_layout.format.alpha())) {
            return std::nullopt;
        }
        const RasterView rows{m_plane + static_cast<std::size_t>(m_next) * m_stride, m_width, count,
                              static_cast<std::size_t>(m_stride), m_layout.format};
        m_next += count;
        return rows;
    }

private:
    heif::Image m_image;
    SampleLayout m_layout;
    PictureMetadata m_metadata;
    const std::uint8_t* m_plane = nullptr;
    int m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    int m_next = 0;
};

// Decodes the primary image of `file`, turned as its properties say, checking that it is the
// size the file declares.
std::unique_ptr<PictureRows> decodePrimary(const HeifFile& file, const std::filesystem::path& name,
                                           std::vector<std::uint8_t> profile) {
    const heif_image_handle* handle = file.primary.get();
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    SampleLayout layout;
    layout.format = formatOf(handle);
    layout.premultiplied = heif_image_handle_is_premultiplied_alpha(handle) != 0;
    // The codec's planes and libheif's interleaved picture.
    checkPictureSize(name, width, height,
                     saturatedSum({extraPixelBytes(width, height, layout.format),
                                   saturatedBytes(width, height, 2)}));
    heif::Image image = decode(handle, heif_colorspace_RGB, interleavedChroma(layout.format), name);
    if (heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height) {
        damaged(name, "its image differs from its size");
    }
    layout.bits = bitsOf(image.get(), heif_channel_interleaved, layout.format, name);
    PictureMetadata metadata;
    // libheif turns and mirrors the picture as its rotation and mirror properties say, which
    // is what the file means; an EXIF orientation beside them only repeats them, so it is left
    // alone rather than applied a second time.
    metadata.iccProfile = std::move(profile);
    return std::make_unique<DecodedRows>(std::move(image), layout, std::move(metadata));
}

bool isCoded(const heif::Item& item) {
    return item.type == "hvc1" || item.type == "av01";
}

// Whether an auxiliary image is an alpha channel, as libheif tells them.
bool isAlpha(const heif::ItemTable& table, const heif::Item& item) {
    const heif::Property* kind = table.property(item, "auxC");
    if (kind == nullptr || kind->payload.size() < 5) {
        return false;
    }
    const char* urn = reinterpret_cast<const char*>(kind->payload.data()) + 4;
    const std::string type(urn, strnlen(urn, kind->payload.size() - 4));
    return type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:avc:2015:auxid:1" ||
           type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<Size> sizeProperty(const heif::ItemTable& table, const heif::Item& item) {
    const heif::Property* ispe = table.property(item, "ispe");
    if (ispe == nullptr || ispe->payload.size() < 12) {
        return std::nullopt;
    }
    const auto field = [&](std::size_t at) {
        const std::uint8_t* p = ispe->payload.data() + at;
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    };
    return Size{field(4), field(8)};
}

// Checks that a coded item's data lies in the file and, for HEVC, that it can describe the
// `what` of `size` it is to give.
void checkCodedData(const heif::ItemTable& table, const heif::Item& item, Size size,
                    const std::filesystem::path& name, const std::string& what) {
    if (!table.holdsData(item)) {
        throw pictureError(name, "its data cannot fill " + what);
    }
    if (item.type == "hvc1") {
        const std::uint64_t units = ((size.width + kLargestCodingUnit - 1) / kLargestCodingUnit) *
                                    ((size.height + kLargestCodingUnit - 1) / kLargestCodingUnit);
        if (item.dataBytes() != 0 && item.dataBytes() * 8 < units) {
            throw pictureError(name, "its data cannot fill " + what);
        }
    }
}

// The size a coded image declares, checked against its data, and the size libheif gives it
// once cropped and turned as its properties say.
Size codedSize(const heif::ItemTable& table, const heif::Item& item,
               const std::filesystem::path& name) {
    const std::optional<Size> stored = sizeProperty(table, item);
    if (!stored) {
        damaged(name, "its image has no size");
    }
    checkCodedData(table, item, *stored, name,
                   "the " + std::to_string(stored->width) + " x " + std::to_string(stored->height) +
                       " pixels it declares");
    Size size = *stored;
    const auto field = [](const heif::Property& property, std::size_t at) {
        const std::uint8_t* p = property.payload.data() + at;
        return static_cast<std::int64_t>(static_cast<std::int32_t>(
            static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
            static_cast<std::uint32_t>(p[2]) << 8 | p[3]));
    };
    for (const heif::Property* property : table.properties(item)) {
        if (property->type == "clap" && property->payload.size() >= 32) {
            // libheif rounds the clean aperture's sides to the nearest pixel.
            const auto rounded = [&](std::size_t at) {
                const std::int64_t denominator = field(*property, at + 4);
                if (denominator <= 0) {
                    damaged(name, "its crop is damaged");
                }
                return static_cast<std::uint32_t>(std::max<std::int64_t>(
                    0, (field(*property, at) + denominator / 2) / denominator));
            };
            size = {rounded(0), rounded(8)};
        } else if (property->type == "irot" && !property->payload.empty() &&
                   (property->payload[0] & 1) != 0) {
            std::swap(size.width, size.height);
        }
    }
    return size;
}

// The orientation (as in EXIF) that libheif's rotations and mirrors, applied in order, make:
// each is followed on where the stored picture's right and down directions end up.
std::optional<int> orientationOf(const std::vector<const heif::Property*>& properties) {
    using Vector = std::array<int, 2>;
    Vector right{1, 0};
    Vector down{0, 1};
    for (const heif::Property* transform : properties) {
        if (transform->type != "irot" && transform->type != "imir" && transform->type != "clap") {
            continue;
        }
        if (transform->payload.empty()) {
            return std::nullopt;
        }
        const int value = transform->payload[0];
        const auto apply = [&](auto map) {
            right = map(right);
            down = map(down);
        };
        if (transform->type == "irot") {
            for (int turn = 0; turn < (value & 3); ++turn) {
                apply([](Vector v) { return Vector{v[1], -v[0]}; });  // a quarter anticlockwise
            }
        } else if (transform->type == "imir") {
            // libheif flips left to right on axis 1, top to bottom on axis 0.
            if ((value & 1) != 0) {
                apply([](Vector v) { return Vector{-v[0], v[1]}; });
            } else {
                apply([](Vector v) { return Vector{v[0], -v[1]}; });
            }
        } else {
            return std::nullopt;  // a crop: not read here
        }
    }
    static constexpr std::array<std::array<Vector, 2>, 8> kOrientations{{
        {{{1, 0}, {0, 1}}},
        {{{-1, 0}, {0, 1}}},
        {{{-1, 0}, {0, -1}}},
        {{{1, 0}, {0, -1}}},
        {{{0, 1}, {1, 0}}},
        {{{0, 1}, {-1, 0}}},
        {{{0, -1}, {-1, 0}}},
        {{{0, -1}, {1, 0}}},
    }};
    for (std::size_t i = 0; i < kOrientations.size(); ++i) {
        if (kOrientations[i][0] == right && kOrientations[i][1] == down) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

// A grid as it is to be read: its tiles (and alpha tiles), their size, how to turn it.
struct GridPlan {
    heif::Grid grid;
    std::vector<const heif::Item*> tiles;
    std::vector<heif::Item> alphaTiles;  // empty, or one for each tile
    Size tile;
    SampleLayout layout;
    int orientation = 1;
    std::vector<std::uint8_t> profile;
};

// Reads and checks a grid: its tiles must be coded images of one size that cover it and whose
// data lies in the file, before any of them is decoded. Null when the grid is of a kind read
// by libheif whole (tiles of several sizes, a crop, an alpha that is not a grid of its own).
std::optional<GridPlan> planGrid(const heif::ItemTable& table, PictureInput& input,
                                 const heif::Item& item) {
    const std::filesystem::path& name = input.name();
    GridPlan plan;
    plan.grid = table.grid(input, item);
    const heif::Grid& grid = plan.grid;
    if (grid.width == 0 || grid.height == 0) {
        throw pictureError(name, "it declares an invalid size of " + std::to_string(grid.width) +
                                     " x " + std::to_string(grid.height) + " pixels");
    }
    // The grid's own size property may be the turned one (libheif writes it so): what the tiles
    // make is what the grid says.
    const std::string what = "the " + std::to_string(grid.width) + " x " +
                             std::to_string(grid.height) + " pixels of its grid";
    const std::vector<std::uint32_t> tiles = table.referencesFrom(item.id, "dimg");
    if (tiles.size() != static_cast<std::size_t>(grid.rows) * grid.columns) {
        throw pictureError(name, "its data cannot fill " + what);
    }
    // Every tile is checked, even when a grid of mixed sizes then goes to libheif whole.
    bool mixedSizes = false;
    for (const std::uint32_t id : tiles) {
        const heif::Item* tile = table.item(id);
        if (tile == nullptr || !isCoded(*tile)) {
            throw pictureError(name, "its data cannot fill " + what);
        }
        const std::optional<Size> size = sizeProperty(table, *tile);
        if (!size || size->width == 0 || size->height == 0) {
            damaged(name, "a tile of its grid has no size");
        }
        if (plan.tiles.empty()) {
            plan.tile = *size;
        }
        mixedSizes =
            mixedSizes || size->width != plan.tile.width || size->height != plan.tile.height;
        checkCodedData(table, *tile, *size, name, what);
        plan.tiles.push_back(tile);
    }
    if (mixedSizes) {
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(plan.tile.width) * grid.columns < grid.width ||
        static_cast<std::uint64_t>(plan.tile.height) * grid.rows < grid.height) {
        throw pictureError(name, "its data cannot fill " + what);
    }

    // An alpha for the grid is read tile by tile with it when it is a grid laid out alike.
    for (const std::uint32_t id : table.referencesTo(item.id, "auxl")) {
        const heif::Item* alpha = table.item(id);
        if (alpha == nullptr || !isAlpha(table, *alpha)) {
            continue;
        }
        if (alpha->type != "grid") {
            return std::nullopt;
        }
        const heif::Grid alphaGrid = table.grid(input, *alpha);
        const std::vector<std::uint32_t> alphaTiles = table.referencesFrom(alpha->id, "dimg");
        if (alphaGrid.rows != grid.rows || alphaGrid.columns != grid.columns ||
            alphaGrid.width != grid.width || alphaGrid.height != grid.height ||
            alphaTiles.size() != tiles.size()) {
            return std::nullopt;
        }
        for (const std::uint32_t alphaId : alphaTiles) {
            const heif::Item* tile = table.item(alphaId);
            const std::optional<Size> size = tile ? sizeProperty(table, *tile) : std::nullopt;
            if (tile == nullptr || !isCoded(*tile) || !size || size->width != plan.tile.width ||
                size->height != plan.tile.height) {
                return std::nullopt;
            }
            checkCodedData(table, *tile, *size, name, what);
            // The alpha grid says what its tiles are (libheif writes auxC on the grid only);
            // taken out alone, a tile must say it itself.
            heif::Item alphaTile = *tile;
            if (table.property(alphaTile, "auxC") == nullptr) {
                alphaTile.associations.push_back(*table.association(*alpha, "auxC"));
            }
            plan.alphaTiles.push_back(std::move(alphaTile));
        }
        plan.layout.premultiplied = !table.referencesFrom(item.id, "prem").empty();
        break;
    }

    const std::optional<int> orientation = orientationOf(table.properties(item));
    if (!orientation) {
        return std::nullopt;
    }
    plan.orientation = *orientation;
    for (const heif::Item* source : {&item, plan.tiles.front()}) {
        const heif::Property* colour = table.property(*source, "colr");
        if (colour != nullptr && colour->payload.size() > 4 &&
            (std::memcmp(colour->payload.data(), "prof", 4) == 0 ||
             std::memcmp(colour->payload.data(), "rICC", 4) == 0)) {
            plan.profile.assign(colour->payload.begin() + 4, colour->payload.end());
            break;
        }
    }
    return plan;
}

// A grid whose tiles are read one by one: each row of tiles is decoded into a band as tall as
// a tile when its first row is asked for, every tile taken out of the file with its alpha and
// decoded alone, so memory follows the band and never the grid.
class GridRows : public PictureRows {
public:
    GridRows(PictureInput input, heif::ItemTable table, GridPlan plan)
        : m_input(std::move(input)), m_table(std::move(table)), m_plan(std::move(plan)) {
        m_metadata.orientation = m_plan.orientation;
        m_metadata.iccProfile = m_plan.profile;
        // The first tile tells how deep the samples are and whether there is alpha.
        const std::vector<std::uint8_t> first = extractTile(0);
        const HeifFile file = openExtracted(first, name());
        m_plan.layout.format = formatOf(file.primary.get());
        m_rowBytes = static_cast<std::size_t>(width()) * m_plan.layout.format.bytesPerPixel();
    }

    int width() const override { return static_cast<int>(m_plan.grid.width); }
    int height() const override { return static_cast<int>(m_plan.grid.height); }
    PixelFormat format() const override { return m_plan.layout.format; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const int tileHeight = static_cast<int>(m_plan.tile.height);
        for (int y = 0; y < count; ++y, ++m_next) {
            const int tileRow = m_next / tileHeight;
            if (tileRow != m_bandRow) {
                decodeTileRow(tileRow);
            }
            std::memcpy(first + stride * static_cast<std::size_t>(y),
                        m_band.data() +
                            m_rowBytes * static_cast<std::size_t>(m_next - tileRow * tileHeight),
                        m_rowBytes);
        }
    }

private:
    const std::filesystem::path& name() const { return m_input.name(); }

    std::vector<std::uint8_t> extractTile(std::size_t index) {
        return m_table.extract(m_input, *m_plan.tiles[index],
                               m_plan.alphaTiles.empty() ? nullptr : &m_plan.alphaTiles[index]);
    }

    // Decodes each tile of one row as planar RGB, the way libheif decodes a grid, and lays its
    // part of the picture into the band.
    void decodeTileRow(int tileRow) {
        const PixelFormat format = m_plan.layout.format;
        const std::size_t pixel = format.bytesPerPixel();
        const int tileWidth = static_cast<int>(m_plan.tile.width);
        const int tileHeight = static_cast<int>(m_plan.tile.height);
        const int rows = std::min(tileHeight, height() - tileRow * tileHeight);
        m_band.resize(m_rowBytes * static_cast<std::size_t>(tileHeight));
        m_bandRow = -1;
        std::vector<std::uint8_t> interleaved;
        for (int column = 0; column < m_plan.grid.columns; ++column) {
            const int left = column * tileWidth;
            if (left >= width()) {
                break;  // tiles wholly outside the picture are never shown
            }
            const std::size_t index =
                static_cast<std::size_t>(tileRow) * m_plan.grid.columns + column;
            const std::vector<std::uint8_t> bytes = extractTile(index);
            const HeifFile file = openExtracted(bytes, name());
            const heif_image_handle* handle = file.primary.get();
            if (heif_image_handle_get_width(handle) != tileWidth ||
                heif_image_handle_get_height(handle) != tileHeight || formatOf(handle) != format) {
                damaged(name(), "the tiles of its grid differ");
            }
            const heif::Image image = decode(handle, heif_colorspace_RGB, heif_chroma_444, name());
            const int columns = std::min(tileWidth, width() - left);
            std::array<const std::uint8_t*, 4> planes{};
            std::array<int, 4> strides{};
            const std::array<heif_channel, 4> channels{heif_channel_R, heif_channel_G,
                                                       heif_channel_B, heif_channel_Alpha};
            for (int c = 0; c < format.channels; ++c) {
                planes[c] = heif_image_get_plane_readonly(image.get(), channels[c], &strides[c]);
                if (planes[c] == nullptr ||
                    heif_image_get_width(image.get(), channels[c]) < columns ||
                    heif_image_get_height(image.get(), channels[c]) < rows) {
                    damaged(name(), "a tile of its grid is damaged");
                }
            }
            SampleLayout layout = m_plan.layout;
            layout.bits = bitsOf(image.get(), heif_channel_R, format, name());
            const std::size_t sample = format.bits == 16 ? 2 : 1;
            interleaved.resize(static_cast<std::size_t>(columns) * pixel);
            for (int y = 0; y < rows; ++y) {
                for (int c = 0; c < format.channels; ++c) {
                    const std::uint8_t* in = planes[c] + static_cast<std::size_t>(y) *
                                                             static_cast<std::size_t>(strides[c]);
                    std::uint8_t* out = interleaved.data() + static_cast<std::size_t>(c) * sample;
                    for (int x = 0; x < columns; ++x) {
                        std::memcpy(out + static_cast<std::size_t>(x) * format.channels * sample,
                                    in + static_cast<std::size_t>(x) * sample, sample);
                    }
                }
                layout.convert(interleaved.data(),
                               m_band.data() + m_rowBytes * static_cast<std::size_t>(y) +
                                   static_cast<std::size_t>(left) * pixel,
                               columns);
            }
        }
        m_bandRow = tileRow;
    }

    PictureInput m_input;
    heif::ItemTable m_table;
    GridPlan m_plan;
    PictureMetadata m_metadata;
    std::size_t m_rowBytes = 0;
    std::vector<std::uint8_t> m_band;  // one row of tiles
    int m_bandRow = -1;
    int m_next = 0;
};

// What a primary image is, for the probe and the decoder alike.
struct Primary {
    heif::ItemTable table;
    const heif::Item* item = nullptr;
    std::optional<GridPlan> grid;
    bool whole = false;  // read by libheif from the whole file
};

Primary readPrimary(PictureInput& input) {
    Primary primary;
    primary.table = heif::ItemTable::read(input);
    primary.item = primary.table.item(primary.table.primary());
    if (primary.item->type == "grid") {
        primary.grid = planGrid(primary.table, input, *primary.item);
        primary.whole = !primary.grid;
    } else if (isCoded(*primary.item)) {
        codedSize(primary.table, *primary.item, input.name());
    } else {
        primary.whole = true;
    }
    return primary;
}

// The coded image with the alpha that goes with it, taken out of the file for libheif.
std::vector<std::uint8_t> extractCoded(const heif::ItemTable& table, PictureInput& input,
                                       const heif::Item& item) {
    const heif::Item* alpha = nullptr;
    for (const std::uint32_t id : table.referencesTo(item.id, "auxl")) {
        const heif::Item* candidate = table.item(id);
        if (candidate != nullptr && isCoded(*candidate) && isAlpha(table, *candidate)) {
            alpha = candidate;
            break;
        }
    }
    return table.extract(input, item, alpha);
}

}  // namespace

std::unique_ptr<PictureRows> openHeifRows(PictureInput input) {
    Primary primary = readPrimary(input);
    const std::filesystem::path name = input.name();
    if (primary.grid) {
        const Size tile = primary.grid->tile;
        checkPictureSize(name, primary.grid->grid.width, primary.grid->grid.height);
        // One row of tiles is held, and one tile decoded at a time.
        checkPictureSize(name, primary.grid->grid.width, tile.height,
                         saturatedBytes(tile.width, tile.height, 12));
        auto rows = std::make_unique<GridRows>(std::move(input), std::move(primary.table),
                                               std::move(*primary.grid));
        return orientRows(std::move(rows), name);
    }
    if (primary.whole) {
        const HeifFile file = openWhole(input);
        return decodePrimary(file, name, profileOf(file.primary.get(), name));
    }
    const std::vector<std::uint8_t> bytes = extractCoded(primary.table, input, *primary.item);
    const HeifFile file = openExtracted(bytes, name);
    return decodePrimary(file, name, profileOf(file.primary.get(), name));
}

std::unique_ptr<PictureRows> openHeifThumbnailRows(PictureInput input) {
    const std::filesystem::path name = input.name();
    // Found in our own table, which has checked the file as for the picture itself.
    const heif::ItemTable table = heif::ItemTable::read(input);
    const std::vector<std::uint32_t> thumbnails = table.referencesTo(table.primary(), "thmb");
    for (const std::uint32_t id : thumbnails) {
        const heif::Item* item = table.item(id);
        if (item == nullptr || !isCoded(*item)) {
            continue;
        }
        // Taken out of the file as a coded primary image is: libheif sees only the thumbnail.
        codedSize(table, *item, name);
        const std::vector<std::uint8_t> bytes = table.extract(input, *item, nullptr);
        const HeifFile file = openExtracted(bytes, name);
        return decodePrimary(file, name, profileOf(file.primary.get(), name));
    }
    if (thumbnails.empty()) {
        return nullptr;
    }
    // Any other (a grid of tiles) through libheif reading the whole file, as a primary image
    // that is neither coded nor a plain grid is read.
    HeifFile file = openWhole(input);
    const heif_image_handle* primary = file.primary.get();
    if (heif_image_handle_get_number_of_thumbnails(primary) < 1) {
        return nullptr;
    }
    heif_item_id id = 0;
    heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1);
    heif_image_handle* thumbnail = nullptr;
    check(heif_image_handle_get_thumbnail(primary, id, &thumbnail), name);
    std::vector<std::uint8_t> profile = profileOf(primary, name);
    const HeifFile small{std::move(file.context), heif::Handle(thumbnail)};
    return decodePrimary(small, name, std::move(profile));
}

PictureSize readHeifSize(PictureInput input) {
    const Primary primary = readPrimary(input);
    int width = 0;
    int height = 0;
    if (primary.grid) {
        width = static_cast<int>(primary.grid->grid.width);
        height = static_cast<int>(primary.grid->grid.height);
        if (swapsSides(primary.grid->orientation)) {
            std::swap(width, height);
        }
    } else if (primary.whole) {
        const HeifFile file = openWhole(input);
        width = heif_image_handle_get_width(file.primary.get());
        height = heif_image_handle_get_height(file.primary.get());
    } else {
        const Size size = codedSize(primary.table, *primary.item, input.name());
        width = static_cast<int>(std::min<std::uint32_t>(size.width, INT32_MAX));
        height = static_cast<int>(std::min<std::uint32_t>(size.height, INT32_MAX));
        // The size is the stored one; libheif turns the picture as its properties say.
        const std::optional<int> orientation =
            orientationOf(primary.table.properties(*primary.item));
        if (orientation && swapsSides(*orientation)) {
            std::swap(width, height);
        }
    }
    if (width <= 0 || height <= 0) {
        throw pictureError(input.name(), "it declares an invalid size of " + std::to_string(width) +
                                             " x " + std::to_string(height) + " pixels");
    }
    return {width, height, 1};
}

}  // namespace tessellor::codecs
