#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/decode_support.h"

// The item table of a HEIF file (AVIF too), read by us in time proportional to the file:
// libheif's own reading of it grows with the square of the number of items.
namespace tessellor::codecs::heif {

struct Extent {
    std::uint64_t offset = 0;  // in the file, or in the 'idat' box
    std::uint64_t length = 0;
};

struct Item {
    std::uint32_t id = 0;
    std::string type;  // "hvc1", "av01", "grid", "Exif", …
    bool hidden = false;
    bool inIdat = false;  // its data lies in the 'idat' box, not in the file
    std::vector<Extent> extents;
    // Its properties: 1-based indices into the 'ipco' box, in order, with the essential flag in
    // the top bit of each.
    std::vector<std::uint16_t> associations;

    std::uint64_t dataBytes() const;
};

// A property box as the file holds it.
struct Property {
    std::string type;
    std::vector<std::uint8_t> payload;  // after the box header
};

// How a grid item lays its tiles out.
struct Grid {
    int rows = 0;
    int columns = 0;
    std::uint32_t width = 0;  // of the picture the tiles make
    std::uint32_t height = 0;
};

class ItemTable {
public:
    // Checks that the file starts with a file type box and that every top-level box lies inside
    // it, then reads the item table. Throws "not a HEIF file", kCutShort or "damaged HEIF file
    // (…)", the last also for an item whose extents add up to more than the file or 'idat' box
    // holds.
    static ItemTable read(PictureInput& input);

    std::uint32_t primary() const { return m_primary; }
    const Item* item(std::uint32_t id) const;
    // The items that `from` refers to by a reference of `type` ("dimg", "auxl", …), in order.
    std::vector<std::uint32_t> referencesFrom(std::uint32_t from, const std::string& type) const;
    // The items that refer to `to` by a reference of `type`.
    std::vector<std::uint32_t> referencesTo(std::uint32_t to, const std::string& type) const;
    // The first property of `type` that `item` has, or null.
    const Property* property(const Item& item, const std::string& type) const;
    // How `item` lists that property (its index with the essential flag), or nothing.
    std::optional<std::uint16_t> association(const Item& item, const std::string& type) const;
    // The item's properties, in the order it lists them.
    std::vector<const Property*> properties(const Item& item) const;

    // The item's data, read from the file or the 'idat' box; throws when it lies outside them.
    std::vector<std::uint8_t> data(PictureInput& input, const Item& item) const;
    // Whether all of the item's data lies inside the file or the 'idat' box.
    bool holdsData(const Item& item) const;

    // The grid a 'grid' item describes; throws when its data is damaged.
    Grid grid(PictureInput& input, const Item& item) const;

    // A HEIF file in memory holding only `image` and, when given, `alpha` (its auxiliary alpha
    // image), with their data and properties, for libheif to decode one image without reading
    // the whole table. The first becomes the primary image.
    std::vector<std::uint8_t> extract(PictureInput& input, const Item& image,
                                      const Item* alpha) const;

private:
    // The bytes of the file or 'idat' box the item's data lies in.
    std::uint64_t containerBytes(const Item& item) const;
    // The bytes data() would gather for the item, extents of length zero counted to the end.
    std::uint64_t gatheredBytes(const Item& item) const;

    std::uint64_t m_fileSize = 0;
    std::vector<std::uint8_t> m_ftyp;  // the file type box, whole
    std::uint32_t m_primary = 0;
    std::vector<Item> m_items;
    std::unordered_map<std::uint32_t, std::size_t> m_index;
    struct Reference {
        std::string type;
        std::uint32_t from = 0;
        std::vector<std::uint32_t> to;
    };
    std::vector<Reference> m_references;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_referencesFrom;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_referencesTo;
    std::vector<Property> m_properties;
    std::vector<std::uint8_t> m_ipco;  // the property container, whole, for extracted files
    std::vector<std::uint8_t> m_idat;
};

}  // namespace tessellor::codecs::heif
