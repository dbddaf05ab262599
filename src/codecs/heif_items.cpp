/*
 * Reads the item structure of a HEIF file: which items it has, where their bytes lie, and which
 * properties and references belong to them. ItemTable::read walks the top-level boxes, keeps the
 * file type and meta boxes and parses the latter with Cursor; the lookups then work on the table
 * in memory. data() and grid() go back to the input for an item's bytes, so they need the input
 * the table was read from. extract() uses Writer to build a small file in memory from one image
 * and, if given, its alpha.
 */
#include "codecs/heif_items.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessellor::codecs::heif {

namespace {

// The top bit of an association marks the property as essential. The bits below it are the
// property's index, counted from 1, with 0 for none.
constexpr std::uint16_t kEssential = 0x8000;

// Reads big-endian fields and boxes from bytes in memory; any read past their end is damage.
class Cursor {
public:
    // Owns neither the bytes nor the name; both must outlive the cursor and the cursors that box()
    // makes from it.
    Cursor(const std::uint8_t* data, std::size_t size, const std::filesystem::path& name)
        : m_data(data), m_size(size), m_name(&name) {}

    std::size_t left() const { return m_size - m_at; }
    bool empty() const { return m_at == m_size; }

    // Reads up to 8 bytes, most significant first: 01 02 gives 258. A width of 0 reads nothing and
    // gives 0, which the item locations rely on for fields that are left out.
    std::uint64_t number(int bytes) {
        need(static_cast<std::size_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | m_data[m_at++];
        }
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::string fourcc() {
        need(4);
        std::string text(reinterpret_cast<const char*>(m_data + m_at), 4);
        m_at += 4;
        return text;
    }
    // A string that ends with a zero byte; the zero may be missing at the end of a box.
    std::string text() {
        const auto* start = reinterpret_cast<const char*>(m_data + m_at);
        const auto* zero = static_cast<const char*>(std::memchr(start, 0, left()));
        const std::size_t length = zero ? static_cast<std::size_t>(zero - start) : left();
        m_at += std::min(left(), length + 1);
        return std::string(start, length);
    }
    void skip(std::size_t count) {
        need(count);
        m_at += count;
    }
    const std::uint8_t* here() const { return m_data + m_at; }

    // The next box: its type, and a cursor over its contents; this cursor moves past it.
    Cursor box(std::string& type) {
        // The size counts from here and includes the header. A size field of 20 means 8 bytes of
        // header and 12 of contents; 1 means that a 64-bit size follows the type, and 0 that the
        // box fills the rest of its parent.
        const std::size_t start = m_at;
        std::uint64_t size = u32();
        type = fourcc();
        if (size == 1) {
            size = number(8);
        } else if (size == 0) {
            size = m_size - start;
        }
        const std::size_t header = m_at - start;
        // A size below the header's would wrap around in the subtraction for the contents.
        // Comparing with what is left from the start keeps the contents inside the parent.
        if (size < header || size > m_size - start) {
            throw damaged("a box is larger than what holds it");
        }
        m_at = start + static_cast<std::size_t>(size);
        return Cursor(m_data + start + header, static_cast<std::size_t>(size) - header, *m_name);
    }

    base::Error damaged(const std::string& what) const {
        return pictureError(*m_name, "damaged HEIF file (" + what + ")");
    }

private:
    void need(std::size_t count) const {
        // Each read that moves the cursor by a stated count passes through here first, so m_at
        // never goes beyond m_size.
        if (count > left()) {
            throw damaged("a box ends too soon");
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    const std::filesystem::path* m_name;
};

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Writes big-endian fields and boxes whose sizes are filled in when they are closed.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void number(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void text(const std::string& value) { bytes.insert(bytes.end(), value.begin(), value.end()); }
    void append(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    // Writes four zero bytes for the size and returns where they are. The caller hands that
    // position to close() once the contents are written; a position stays valid when the vector
    // grows, a pointer would not.
    std::size_t open(const char* type) {
        const std::size_t start = bytes.size();
        number(0, 4);
        text(type);
        return start;
    }
    // A full box has its version in the top byte and its flags in the lower 24 bits: version 2
    // with flag 1 is written as 02 00 00 01.
    std::size_t openFull(const char* type, int version, std::uint32_t flags = 0) {
        const std::size_t start = open(type);
        number(static_cast<std::uint64_t>(version) << 24 | flags, 4);
        return start;
    }
    // The size includes the header, as start is where the size field lies. Inner boxes are closed
    // before the one around them.
    void close(std::size_t start) {
        const auto size = static_cast<std::uint32_t>(bytes.size() - start);
        for (int i = 0; i < 4; ++i) {
            bytes[start + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(size >> (24 - 8 * i));
        }
    }
};

}  // namespace

// Adds the lengths as the file states them. A length of zero, which stands for the rest of the
// container, adds nothing here; gatheredBytes() works out its real size.
std::uint64_t Item::dataBytes() const {
    std::uint64_t total = 0;
    for (const Extent& extent : extents) {
        total += extent.length;
    }
    return total;
}

// Returns a complete table or throws a picture error. The table keeps no hold on the input, which
// is why data(), grid() and extract() are given it again.
ItemTable ItemTable::read(PictureInput& input) {
    const std::filesystem::path& name = input.name();
    const auto damaged = [&](const std::string& why) { return pictureError(name, why); };
    ItemTable table;
    const std::uint64_t size = input.size();
    table.m_fileSize = size;
    std::vector<std::uint8_t> meta;

    // The top-level boxes: each must lie inside the file. Only the file type and the meta box
    // are read; the picture's data is only walked past.
    ForwardReader in(input, 0);
    for (std::uint64_t at = 0;;) {
        std::uint8_t header[16];
        if (!in.read(header, 8)) {
            if (at == 0) {
                throw damaged("not a HEIF file");
            }
            // With an unknown size, a header that cannot be read is the sign that the file has
            // ended. With a known size, it means that bytes are missing.
            if (at != size && size != PictureInput::kUnknownSize) {
                throw damaged(kCutShort);
            }
            break;
        }
        if (at == 0 && std::memcmp(header + 4, "ftyp", 4) != 0) {
            throw damaged("not a HEIF file");
        }
        std::uint64_t length = be32(header);
        std::uint64_t headerBytes = 8;
        if (length == 1) {
            if (!in.read(header + 8, 8)) {
                throw damaged(kCutShort);
            }
            // The 64-bit size comes after the type, so the header is 16 bytes long instead of 8.
            length = static_cast<std::uint64_t>(be32(header + 8)) << 32 | be32(header + 12);
            headerBytes = 16;
        } else if (length == 0) {
            if (size == PictureInput::kUnknownSize) {
                throw damaged("damaged HEIF box header");
            }
            length = size - at;  // the last box runs to the end of the file
        }
        // Without this, the subtraction for the contents below would wrap around to a huge number.
        if (length < headerBytes) {
            throw damaged("damaged HEIF box header");
        }
        // Checked before the box is kept, so for a file of known size no buffer is made larger
        // than the file. The subtraction cannot wrap, since at never passes the size.
        if (size != PictureInput::kUnknownSize && length > size - at) {
            throw damaged(kCutShort);
        }
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        const std::uint64_t contents = length - headerBytes;
        // The file type is taken only as the first box and the meta box only once; a later meta
        // box is walked past.
        std::vector<std::uint8_t>* keep = type == "ftyp" && at == 0        ? &table.m_ftyp
                                          : type == "meta" && meta.empty() ? &meta
                                                                           : nullptr;
        if (keep != nullptr) {
            // The header is kept with the contents: extract() copies the file type box as it
            // stands, and the cursor below reads the meta box from its size field on.
            keep->assign(header, header + headerBytes);
            keep->resize(static_cast<std::size_t>(length));
            if (!in.read(keep->data() + headerBytes, static_cast<std::size_t>(contents))) {
                throw damaged(kCutShort);
            }
        } else if (!in.skip(contents)) {
            throw damaged(kCutShort);
        }
        at += length;
        if (at == size) {
            break;
        }
    }
    if (meta.empty()) {
        throw damaged("damaged HEIF file (it has no meta box)");
    }

    // The boxes may come in any order: where items lie and what properties they have are kept
    // by item until every item is known.
    std::unordered_map<std::uint32_t, std::pair<bool, std::vector<Extent>>> locations;
    std::unordered_map<std::uint32_t, std::vector<std::uint16_t>> properties;
    Cursor file(meta.data(), meta.size(), name);
    // Shared by the loops below. Reading an inner box overwrites it, so the outer type must be
    // compared before that.
    std::string type;
    Cursor metaBox = file.box(type);
    metaBox.skip(4);  // version and flags
    while (!metaBox.empty()) {
        Cursor box = metaBox.box(type);
        if (type == "pitm") {
            const int version = box.u8();
            box.skip(3);
            // Item ids are 16 bits wide in version 0 and 32 bits in later ones; the other boxes
            // switch width by version too, at their own version numbers.
            table.m_primary = version == 0 ? box.u16() : box.u32();
        } else if (type == "iinf") {
            const int version = box.u8();
            box.skip(3);
            box.skip(version == 0 ? 2 : 4);  // the entry count: the boxes themselves tell
            while (!box.empty()) {
                Cursor entry = box.box(type);
                if (type != "infe") {
                    continue;
                }
                const int infeVersion = entry.u8();
                const std::uint32_t flags = static_cast<std::uint32_t>(entry.number(3));
                Item item;
                item.id = infeVersion >= 3 ? entry.u32() : entry.u16();
                entry.skip(2);  // protection index
                // Entries before version 2 carry no type code, so the item's type stays empty.
                if (infeVersion >= 2) {
                    item.type = entry.fourcc();
                }
                item.hidden = (flags & 1) != 0;
                // The first entry for an id wins, and a repeated one is dropped. m_index gives the
                // item's place in m_items.
                if (table.m_index.count(item.id) == 0) {
                    table.m_index[item.id] = table.m_items.size();
                    table.m_items.push_back(std::move(item));
                }
            }
        } else if (type == "iloc") {
            const int version = box.u8();
            box.skip(3);
            const std::uint16_t sizes = box.u16();
            // Four widths in bytes, four bits each: 0x4400 means 4-byte offsets, 4-byte lengths,
            // and no base or index. The last four bits are an index width in versions 1 and 2 and
            // are ignored otherwise.
            const int offsetSize = sizes >> 12;
            const int lengthSize = (sizes >> 8) & 0xF;
            const int baseSize = (sizes >> 4) & 0xF;
            const int indexSize = version == 1 || version == 2 ? sizes & 0xF : 0;
            for (const int fieldSize : {offsetSize, lengthSize, baseSize, indexSize}) {
                if (fieldSize != 0 && fieldSize != 4 && fieldSize != 8) {
                    throw box.damaged("its item locations are damaged");
                }
            }
            const std::uint32_t count = version < 2 ? box.u16() : box.u32();
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t id = version < 2 ? box.u16() : box.u32();
                int method = 0;
                if (version >= 1) {
                    // The low four bits say where the data lies: 0 for the file, 1 for the idat
                    // box.
                    method = box.u16() & 0xF;
                }
                box.skip(2);  // data reference: this file
                const std::uint64_t base = box.number(baseSize);
                const std::uint16_t extents = box.u16();
                // Extents described by no bytes at all would each be the whole file: a few bytes
                // could list thousands of them.
                if (extents > 1 && offsetSize + lengthSize + indexSize == 0) {
                    throw box.damaged("its item locations are damaged");
                }
                std::vector<Extent> found;
                for (std::uint16_t e = 0; e < extents; ++e) {
                    box.skip(static_cast<std::size_t>(indexSize));
                    Extent extent;
                    // Offsets are relative to the item's base, which is 0 when the base field has
                    // no width.
                    extent.offset = base + box.number(offsetSize);
                    extent.length = box.number(lengthSize);
                    found.push_back(extent);
                }
                if (method > 1) {
                    found.clear();  // data held in another item: not read here
                }
                // The first location for an id is kept; try_emplace leaves it alone if the id
                // comes again.
                locations.try_emplace(id, method == 1, std::move(found));
            }
        } else if (type == "iref") {
            const int version = box.u8();
            box.skip(3);
            const int idBytes = version == 0 ? 2 : 4;
            while (!box.empty()) {
                Cursor reference = box.box(type);
                // The type of the inner box is the kind of reference, such as "auxl" from an alpha
                // item to its image.
                Reference found{type, static_cast<std::uint32_t>(reference.number(idBytes)), {}};
                const std::uint16_t count = reference.u16();
                for (std::uint16_t i = 0; i < count; ++i) {
                    found.to.push_back(static_cast<std::uint32_t>(reference.number(idBytes)));
                }
                // The reference is listed under its source and under each target, so lookups need
                // not search them all. Places are stored rather than pointers, because
                // m_references still grows.
                const std::size_t index = table.m_references.size();
                table.m_referencesFrom[found.from].push_back(index);
                for (const std::uint32_t to : found.to) {
                    table.m_referencesTo[to].push_back(index);
                }
                table.m_references.push_back(std::move(found));
            }
        } else if (type == "iprp") {
            while (!box.empty()) {
                const std::uint8_t* start = box.here();
                Cursor part = box.box(type);
                if (type == "ipco" && table.m_ipco.empty()) {
                    // start was taken before box() moved on, so the copy includes the box header
                    // and extract() can write it unchanged.
                    table.m_ipco.assign(start, part.here() + part.left());
                    while (!part.empty()) {
                        Cursor property = part.box(type);
                        // Kept in file order, whatever the type, because associations name a
                        // property by its place in this list.
                        table.m_properties.push_back(
                            {type, std::vector<std::uint8_t>(property.here(),
                                                             property.here() + property.left())});
                    }
                } else if (type == "ipma") {
                    const int version = part.u8();
                    const std::uint32_t flags = static_cast<std::uint32_t>(part.number(3));
                    const std::uint32_t count = part.u32();
                    for (std::uint32_t i = 0; i < count; ++i) {
                        const std::uint32_t id = version < 1 ? part.u16() : part.u32();
                        const std::uint8_t associations = part.u8();
                        std::vector<std::uint16_t> found;
                        for (std::uint8_t a = 0; a < associations; ++a) {
                            // The lowest flag makes the associations of the whole box 16 bits
                            // wide.
                            if ((flags & 1) != 0) {
                                found.push_back(part.u16());
                            } else {
                                const std::uint8_t value = part.u8();
                                // Brings a one-byte association to the 16-bit form by moving its
                                // essential bit to the top: 0x83 becomes 0x8003.
                                found.push_back(static_cast<std::uint16_t>((value & 0x80) << 8 |
                                                                           (value & 0x7F)));
                            }
                        }
                        // Several entries for one item are joined in the order they come.
                        auto& list = properties[id];
                        list.insert(list.end(), found.begin(), found.end());
                    }
                }
            }
        } else if (type == "idat") {
            // Keeps the contents without the header, since offsets into this box count from its
            // contents.
            table.m_idat.assign(box.here(), box.here() + box.left());
        }
    }
    for (Item& item : table.m_items) {
        // An item without a location keeps an empty list of extents, which holdsData() reports as
        // no data.
        if (auto at = locations.find(item.id); at != locations.end()) {
            item.inIdat = at->second.first;
            item.extents = std::move(at->second.second);
        }
        if (auto at = properties.find(item.id); at != properties.end()) {
            item.associations = std::move(at->second);
        }
    }
    if (table.item(table.m_primary) == nullptr) {
        throw damaged("damaged HEIF file (it names no primary image)");
    }
    // An item gathers its extents into one buffer: extents that repeat the file's bytes would
    // make it far larger than the file.
    for (const Item& item : table.m_items) {
        // For example, two extents of 600 bytes in a file of 1000 would gather 1200 bytes and are
        // refused.
        if (table.gatheredBytes(item) > table.containerBytes(item)) {
            throw damaged("damaged HEIF file (the data of item " + std::to_string(item.id) +
                          " is larger than the file)");
        }
    }
    return table;
}

// Null for an unknown id. The pointer leads into the table's own list, so it must not be used
// after the table is gone.
const Item* ItemTable::item(std::uint32_t id) const {
    const auto at = m_index.find(id);
    return at == m_index.end() ? nullptr : &m_items[at->second];
}

// Joins the targets of the references of this type in file order; the result is empty when there
// are none.
std::vector<std::uint32_t> ItemTable::referencesFrom(std::uint32_t from,
                                                     const std::string& type) const {
    std::vector<std::uint32_t> found;
    if (const auto at = m_referencesFrom.find(from); at != m_referencesFrom.end()) {
        for (const std::size_t index : at->second) {
            if (m_references[index].type == type) {
                const auto& to = m_references[index].to;
                found.insert(found.end(), to.begin(), to.end());
            }
        }
    }
    return found;
}

// The other direction: gives the items whose references of this type name the given one. A
// reference that names it twice yields its source twice.
std::vector<std::uint32_t> ItemTable::referencesTo(std::uint32_t to,
                                                   const std::string& type) const {
    std::vector<std::uint32_t> found;
    if (const auto at = m_referencesTo.find(to); at != m_referencesTo.end()) {
        for (const std::size_t index : at->second) {
            if (m_references[index].type == type) {
                found.push_back(m_references[index].from);
            }
        }
    }
    return found;
}

// Finds the item's first property of the type and returns the association with its essential bit,
// so that the caller can test it. Indexes of 0 or past the end of the list are passed over.
std::optional<std::uint16_t> ItemTable::association(const Item& item,
                                                    const std::string& type) const {
    for (const std::uint16_t association : item.associations) {
        const std::size_t index = association & ~kEssential;
        if (index >= 1 && index <= m_properties.size() && m_properties[index - 1].type == type) {
            return association;
        }
    }
    return std::nullopt;
}

const Property* ItemTable::property(const Item& item, const std::string& type) const {
    const std::optional<std::uint16_t> found = association(item, type);
    // Needs no range check: association() returns only indexes that lie in the list.
    return found ? &m_properties[(*found & ~kEssential) - 1] : nullptr;
}

// Keeps the order of the associations, which matters for changes of shape: turning and then
// cropping is not the same as cropping and then turning.
std::vector<const Property*> ItemTable::properties(const Item& item) const {
    std::vector<const Property*> found;
    for (const std::uint16_t association : item.associations) {
        const std::size_t index = association & ~kEssential;
        if (index >= 1 && index <= m_properties.size()) {
            found.push_back(&m_properties[index - 1]);
        }
    }
    return found;
}

std::uint64_t ItemTable::containerBytes(const Item& item) const {
    return item.inIdat ? m_idat.size() : m_fileSize;
}

std::uint64_t ItemTable::gatheredBytes(const Item& item) const {
    const std::uint64_t end = containerBytes(item);
    std::uint64_t total = 0;
    for (const Extent& extent : item.extents) {
        // A length of zero runs to the end; an extent past the end gathers nothing.
        const std::uint64_t length =
            extent.length != 0 ? extent.length : end - std::min(end, extent.offset);
        if (__builtin_add_overflow(total, length, &total)) {
            // A total too large for 64 bits becomes the largest number, so it still counts as too
            // much instead of wrapping to a small one.
            return UINT64_MAX;
        }
    }
    return total;
}

bool ItemTable::holdsData(const Item& item) const {
    const std::uint64_t end = containerBytes(item);
    if (item.extents.empty()) {
        return false;
    }
    for (const Extent& extent : item.extents) {
        // A length of zero runs to the end.
        if (extent.offset >= end || extent.length > end - extent.offset) {
            return false;
        }
    }
    return true;
}

// Joins the item's extents in order into one buffer. Reading from the file moves the input's
// position; an item in the idat box leaves it where it was.
std::vector<std::uint8_t> ItemTable::data(PictureInput& input, const Item& item) const {
    // Has to come first: the lengths and copies below rely on each extent lying inside its
    // container.
    if (!holdsData(item)) {
        throw pictureError(input.name(), "damaged HEIF file (the data of item " +
                                             std::to_string(item.id) + " is missing)");
    }
    std::vector<std::uint8_t> bytes;
    for (const Extent& extent : item.extents) {
        const std::uint64_t end = item.inIdat ? m_idat.size() : m_fileSize;
        const std::uint64_t length = extent.length == 0 ? end - extent.offset : extent.length;
        const std::size_t kept = bytes.size();
        bytes.resize(kept + static_cast<std::size_t>(length));
        if (item.inIdat) {
            std::memcpy(bytes.data() + kept, m_idat.data() + extent.offset, length);
        } else if (!input.seek(extent.offset) ||
                   input.read(bytes.data() + kept, static_cast<std::size_t>(length)) != length) {
            throw pictureError(input.name(), kCutShort);
        }
    }
    return bytes;
}

// Reads the contents of a grid item, which describe how tiles make up the picture. The item must
// be of that kind, as its type is not checked here.
Grid ItemTable::grid(PictureInput& input, const Item& item) const {
    const std::vector<std::uint8_t> bytes = data(input, item);
    Cursor in(bytes.data(), bytes.size(), input.name());
    in.skip(1);  // version
    const std::uint8_t flags = in.u8();
    Grid grid;
    // Counts are stored less one: 0 means one row and 255 means 256.
    grid.rows = in.u8() + 1;
    grid.columns = in.u8() + 1;
    // The lowest flag selects 32-bit fields for the width and height.
    const int fieldBytes = (flags & 1) != 0 ? 4 : 2;
    grid.width = static_cast<std::uint32_t>(in.number(fieldBytes));
    grid.height = static_cast<std::uint32_t>(in.number(fieldBytes));
    return grid;
}

// Builds a file of three boxes: the source's file type, a new meta box and the data. The image
// becomes item 1 and the alpha item 2, whatever ids they had. The source's property list is copied
// whole, so the old property indexes stay right.
std::vector<std::uint8_t> ItemTable::extract(PictureInput& input, const Item& image,
                                             const Item* alpha) const {
    std::vector<const Item*> items{&image};
    if (alpha != nullptr) {
        items.push_back(alpha);
    }
    std::vector<std::vector<std::uint8_t>> data;
    for (const Item* item : items) {
        // The data is read first, because the item locations are written with its sizes before the
        // data itself.
        data.push_back(this->data(input, *item));
    }
    const bool premultiplied = alpha != nullptr && !referencesFrom(image.id, "prem").empty();
    bool wideAssociations = false;
    for (const Item* item : items) {
        for (const std::uint16_t association : item->associations) {
            // One byte has 7 bits for the index. A single index above 127 in either item makes the
            // whole box wide, since its flag covers both.
            wideAssociations = wideAssociations || (association & ~kEssential) > 0x7F;
        }
    }

    Writer out;
    out.append(m_ftyp);
    const std::size_t meta = out.openFull("meta", 0);
    const std::size_t hdlr = out.openFull("hdlr", 0);
    out.number(0, 4);
    // This handler type says that the meta box describes pictures.
    out.text("pict");
    for (int i = 0; i < 3; ++i) {
        out.number(0, 4);  // reserved
    }
    out.number(0, 1);
    out.close(hdlr);
    const std::size_t pitm = out.openFull("pitm", 0);
    // The primary item, which is the image.
    out.number(1, 2);
    out.close(pitm);
    const std::size_t iinf = out.openFull("iinf", 0);
    out.number(items.size(), 2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Version 2 entries have a 16-bit id and a type code. Flag 1 hides the alpha item, so that
        // it is not taken for a picture of its own.
        const std::size_t infe = out.openFull("infe", 2, i == 0 ? 0 : 1);
        out.number(i + 1, 2);
        out.number(0, 2);
        out.text(items[i]->type);
        out.number(0, 1);
        out.close(infe);
    }
    out.close(iinf);
    // The data follows the meta box, in one extent for each item.
    const std::size_t iloc = out.openFull("iloc", 0);
    // Offsets and lengths of 4 bytes, with no base offset.
    out.number(0x4400, 2);
    out.number(items.size(), 2);
    std::vector<std::size_t> offsetFields;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.number(i + 1, 2);
        out.number(0, 2);
        out.number(1, 2);
        // Where the data will lie is not known until the meta box is complete, so the place of the
        // offset field is noted and filled in later.
        offsetFields.push_back(out.bytes.size());
        out.number(0, 4);
        out.number(data[i].size(), 4);
    }
    out.close(iloc);
    if (alpha != nullptr) {
        const std::size_t iref = out.openFull("iref", 0);
        const std::size_t auxl = out.open("auxl");
        // Source, count and target: item 2 is the alpha of item 1.
        out.number(2, 2);
        out.number(1, 2);
        out.number(1, 2);
        out.close(auxl);
        if (premultiplied) {
            const std::size_t prem = out.open("prem");
            // This reference goes the other way, from the image to the alpha its colours were
            // multiplied by.
            out.number(1, 2);
            out.number(1, 2);
            out.number(2, 2);
            out.close(prem);
        }
        out.close(iref);
    }
    const std::size_t iprp = out.open("iprp");
    out.append(m_ipco);
    const std::size_t ipma = out.openFull("ipma", 0, wideAssociations ? 1 : 0);
    out.number(items.size(), 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.number(i + 1, 2);
        out.number(items[i]->associations.size(), 1);
        for (const std::uint16_t association : items[i]->associations) {
            if (wideAssociations) {
                out.number(association, 2);
            } else {
                // The reverse of the widening in read(): 0x8003 goes back to 0x83.
                out.number((association & kEssential) >> 8 | (association & 0x7F), 1);
            }
        }
    }
    out.close(ipma);
    out.close(iprp);
    out.close(meta);
    const std::size_t mdat = out.open("mdat");
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Offsets count from the start of the file, and the buffer holds the file from its first
        // byte, so its present size is where this item's data begins.
        const auto offset = static_cast<std::uint32_t>(out.bytes.size());
        for (int b = 0; b < 4; ++b) {
            out.bytes[offsetFields[i] + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(offset >> (24 - 8 * b));
        }
        out.append(data[i]);
    }
    out.close(mdat);
    // Moved explicitly, because returning a member of a local object would copy it.
    return std::move(out.bytes);
}

}  // namespace tessellor::codecs::heif
