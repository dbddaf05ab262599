/*
 * Builds version blocks in the layout of the Windows version resource, finds them in a section of
 * an ELF executable, and looks up values in them. A block is a tree of nodes, each with a 16-bit
 * length, a value length, a type, a zero-terminated UTF-16 key, a value and child nodes, aligned
 * to four bytes. Writing assembles the tree in memory and serializes it recursively. Reading keeps
 * the bytes as they are and parses nodes only along the path asked for, clamping offsets to the
 * enclosing node. Malformed blocks give empty results, while files that cannot be opened or read
 * raise an error.
 */
#include "platform/version_resource.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/ascii.h"
#include "base/byte_order.h"
#include "base/error.h"
#include "platform/utf16.h"

namespace tessellor::platform {

namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 52;
constexpr std::size_t kNodeHeaderSize = 6;
// wLength is 16 bits wide, so no block is larger than this.
constexpr std::size_t kMaxBlockSize = 0xFFFF;

std::size_t align4(std::size_t offset) {
    // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
    return (offset + 3) & ~std::size_t{3};
}

// ---- writing -------------------------------------------------------------------------

struct Node {
    std::u16string key;
    // Decides the stored type word and, with it, the unit in which valueLength is counted.
    bool isText = false;
    std::vector<std::uint8_t> value;
    // Has to be set along with value, because writeNode stores it without checking the two against
    // each other.
    std::size_t valueLength = 0;  // as stored: words for text, bytes for binary
    std::vector<Node> children;
};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void pad4(std::vector<std::uint8_t>& out) {
    out.resize(align4(out.size()), 0);
}

void writeNode(std::vector<std::uint8_t>& out, const Node& node) {
    // Padding goes in front of a node, so a node's own length leaves out the filler that follows
    // it, while its parent's length takes in the filler between children.
    pad4(out);
    const std::size_t start = out.size();
    put16(out, 0);  // length, patched below
    put16(out, static_cast<std::uint16_t>(node.valueLength));
    put16(out, node.isText ? 1 : 0);
    for (char16_t c : node.key)
        put16(out, static_cast<std::uint16_t>(c));
    put16(out, 0);
    // Aligns the value. With key "a" and text "b", the header and key end at byte 10, the value
    // starts at 12 and the node is 16 bytes long.
    pad4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children)
        writeNode(out, child);
    const std::size_t length = out.size() - start;
    // Checked once the children are written, because the length covers them too. This also catches
    // value lengths that the 16-bit field above could not hold, since such a value alone exceeds
    // the limit.
    if (length > kMaxBlockSize)
        throw base::Error("Version block too large");
    // Patched through an index, as the vector may have moved its storage while the node grew.
    out[start] = static_cast<std::uint8_t>(length & 0xFF);
    out[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

Node textNode(const std::string& key, const std::string& value) {
    Node node{utf8ToUtf16(key), true, {}, 0, {}};
    const std::u16string text = utf8ToUtf16(value);
    for (char16_t c : text)
        put16(node.value, static_cast<std::uint16_t>(c));
    put16(node.value, 0);
    // Counted in 16-bit words with the terminator, so "b" is stored as 2 although it takes four
    // bytes.
    node.valueLength = text.size() + 1;
    return node;
}

// ---- reading -------------------------------------------------------------------------

struct NodeView {
    // This and the other offsets count from the start of the block, not of the node, and none lies
    // beyond the node's end.
    std::size_t end = 0;
    std::u16string key;
    bool isText = false;
    std::size_t valueOffset = 0;
    std::size_t valueSize = 0;
    std::size_t childrenOffset = 0;
};

std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return base::le16(&b[at]);
}

// Reads the node at `offset`, which must end by `limit`, the end of its parent or of the block.
// Gives nothing when the header, the stated length or the key does not fit.
std::optional<NodeView> parseNode(const std::vector<std::uint8_t>& block, std::size_t offset,
                                  std::size_t limit) {
    // The order matters: the subtraction is unsigned and would wrap if offset were past limit.
    if (offset > limit || limit - offset < kNodeHeaderSize)
        return std::nullopt;
    const std::size_t length = get16(block, offset);
    if (length < kNodeHeaderSize || length > limit - offset)
        return std::nullopt;
    NodeView node;
    node.end = offset + length;
    const std::size_t valueLength = get16(block, offset + 2);
    node.isText = get16(block, offset + 4) == 1;
    std::size_t at = offset + kNodeHeaderSize;
    for (;;) {
        // `at` cannot pass the end, since the length covers at least the header and each step
        // first makes sure that two bytes remain. The subtraction therefore does not wrap.
        if (node.end - at < 2)
            return std::nullopt;  // key without its terminator
        const char16_t c = static_cast<char16_t>(get16(block, at));
        at += 2;
        if (c == 0)
            break;
        node.key.push_back(c);
    }
    // A node may end right after its key, without padding; the clamp then leaves it an empty value
    // and no children.
    node.valueOffset = std::min(align4(at), node.end);
    const std::size_t wanted = node.isText ? valueLength * 2 : valueLength;
    // A value length larger than the node is cut down to what the node holds, instead of the node
    // being refused.
    node.valueSize = std::min(wanted, node.end - node.valueOffset);
    node.childrenOffset = std::min(align4(node.valueOffset + node.valueSize), node.end);
    return node;
}

std::optional<NodeView> findChild(const std::vector<std::uint8_t>& block, const NodeView& parent,
                                  const std::u16string& key) {
    std::size_t at = parent.childrenOffset;
    // Ends because a parsed child is at least a header long, so `at` moves forward each time.
    while (at < parent.end) {
        const auto child = parseNode(block, at, parent.end);
        // Without a valid length the next sibling cannot be located, so the search stops here.
        if (!child)
            return std::nullopt;
        if (base::equalIgnoringAsciiCase(child->key, key))
            return child;
        at = align4(child->end);
    }
    return std::nullopt;
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do not matter. A lone
// backslash gives no parts at all, which the query takes as the root node.
std::vector<std::u16string> splitSubBlock(const std::string& subBlock) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= subBlock.size()) {
        const std::size_t slash = subBlock.find('\\', start);
        const std::size_t stop = slash == std::string::npos ? subBlock.size() : slash;
        if (stop > start)
            parts.push_back(utf8ToUtf16(subBlock.substr(start, stop - start)));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// ---- ELF -----------------------------------------------------------------------------

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path& path)
        : m_path(path), m_in(path, std::ios::binary) {
        if (!m_in)
            throw base::Error("Cannot open \"" + path.string() + "\": " + std::strerror(errno));
        // The size measured here is the bound that later reads are checked against.
        m_in.seekg(0, std::ios::end);
        m_size = static_cast<std::uint64_t>(m_in.tellg());
    }

    // Returns false when the range lies outside the file, which callers treat as a malformed file
    // or entry, and throws when a read within the file fails.
    bool read(std::uint64_t offset, void* into, std::size_t size) {
        // Written as a subtraction because offset + size could overflow with values taken from a
        // damaged header.
        if (offset > m_size || size > m_size - offset)
            return false;
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
        if (!m_in)
            throw base::Error("Cannot read \"" + m_path.string() + "\"");
        return true;
    }

    // Gives the bytes of the first section with the wanted name, cut to the largest possible
    // block. Empty when the file is not a little-endian ELF file, its headers do not fit, or no
    // section matches.
    std::vector<std::uint8_t> findSection(const char* wanted) {
        unsigned char ident[EI_NIDENT];
        if (!read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
            ident[EI_DATA] != ELFDATA2LSB) {
            return {};
        }
        std::vector<SectionHeader> sections;
        std::uint16_t nameIndex = 0;
        // The two classes differ in the width and order of their header fields, so each is read
        // with its own structs and widened into SectionHeader. The search below then serves both.
        if (ident[EI_CLASS] == ELFCLASS64) {
            Elf64_Ehdr header;
            if (!read(0, &header, sizeof header))
                return {};
            nameIndex = header.e_shstrndx;
            for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
                Elf64_Shdr s;
                // Entries are stepped by the size the file states, which may be larger than the
                // struct but not smaller.
                if (header.e_shentsize < sizeof s ||
                    !read(header.e_shoff + std::uint64_t{i} * header.e_shentsize, &s, sizeof s)) {
                    return {};
                }
                sections.push_back({s.sh_name, s.sh_type, s.sh_offset, s.sh_size});
            }
        } else if (ident[EI_CLASS] == ELFCLASS32) {
            Elf32_Ehdr header;
            if (!read(0, &header, sizeof header))
                return {};
            nameIndex = header.e_shstrndx;
            for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
                Elf32_Shdr s;
                if (header.e_shentsize < sizeof s ||
                    !read(header.e_shoff + std::uint64_t{i} * header.e_shentsize, &s, sizeof s)) {
                    return {};
                }
                sections.push_back({s.sh_name, s.sh_type, s.sh_offset, s.sh_size});
            }
        } else {
            return {};
        }
        // Section names are offsets into the string table that this index selects. A file without
        // section headers also ends here, as its list is empty.
        if (nameIndex >= sections.size())
            return {};
        const SectionHeader& names = sections[nameIndex];
        const std::size_t wantedLength = std::strlen(wanted);
        for (const SectionHeader& s : sections) {
            // SHT_NOBITS sections occupy no bytes in the file. The other two tests make sure that
            // the wanted name and its terminator fit into the string table from this offset on.
            if (s.type == SHT_NOBITS || s.name >= names.size ||
                names.size - s.name < wantedLength + 1) {
                continue;
            }
            std::vector<char> name(wantedLength + 1);
            if (!read(names.offset + s.name, name.data(), name.size()))
                continue;
            // The terminator is compared as well, so a longer name that merely begins with the
            // wanted one does not match.
            if (std::memcmp(name.data(), wanted, wantedLength + 1) != 0)
                continue;
            std::vector<std::uint8_t> data(std::min<std::uint64_t>(s.size, kMaxBlockSize));
            if (!read(s.offset, data.data(), data.size()))
                return {};
            return data;
        }
        return {};
    }

private:
    std::filesystem::path m_path;
    std::ifstream m_in;
    std::uint64_t m_size = 0;
};

}  // namespace

std::vector<std::uint8_t> buildVersionBlock(const VersionBlockContent& content) {
    // The value must come to exactly the 52 bytes announced here: thirteen 32-bit words follow,
    // and queryFixedFileVersion relies on their order.
    Node root{u"VS_VERSION_INFO", false, {}, kFixedFileInfoSize, {}};
    put32(root.value, kFixedFileInfoSignature);
    put32(root.value, 0x00010000);  // structure version 1.0
    put32(root.value, content.fixed.fileVersionMS);
    put32(root.value, content.fixed.fileVersionLS);
    put32(root.value, content.fixed.productVersionMS);
    put32(root.value, content.fixed.productVersionLS);
    put32(root.value, 0x3F);     // file flags mask
    put32(root.value, 0);        // file flags
    put32(root.value, 0x40004);  // VOS_NT_WINDOWS32
    put32(root.value, 1);        // VFT_APP
    put32(root.value, 0);        // subtype
    put32(root.value, 0);        // date
    put32(root.value, 0);

    // The containers are written only when they have content, so a block may consist of the root
    // alone.
    if (!content.stringTables.empty()) {
        Node stringFileInfo{u"StringFileInfo", true, {}, 0, {}};
        for (const VersionStringTable& table : content.stringTables) {
            Node tableNode{utf8ToUtf16(table.key), true, {}, 0, {}};
            for (const auto& [key, value] : table.strings) {
                tableNode.children.push_back(textNode(key, value));
            }
            stringFileInfo.children.push_back(std::move(tableNode));
        }
        root.children.push_back(std::move(stringFileInfo));
    }
    if (!content.translations.empty()) {
        Node translation{u"Translation", false, {}, 0, {}};
        for (const auto& [language, codePage] : content.translations) {
            // The language goes before the code page, and each pair takes four bytes. The value is
            // binary, so its length below is in bytes.
            put16(translation.value, language);
            put16(translation.value, codePage);
        }
        translation.valueLength = translation.value.size();
        Node varFileInfo{u"VarFileInfo", true, {}, 0, {}};
        varFileInfo.children.push_back(std::move(translation));
        root.children.push_back(std::move(varFileInfo));
    }
    std::vector<std::uint8_t> out;
    writeNode(out, root);
    return out;
}

std::vector<std::uint8_t> readVersionBlockFromFile(const std::filesystem::path& executable) {
    ElfFile file(executable);
    std::vector<std::uint8_t> block = file.findSection(kVersionSectionName);
    // A section that does not hold a whole node is no version block.
    if (!parseNode(block, 0, block.size()))
        return {};
    return block;
}

// Follows the path from the root, one child per part, comparing keys without regard to ASCII case.
// The result points into `block`, which must outlive it and stay unchanged.
std::optional<VersionValue> queryVersionValue(const std::vector<std::uint8_t>& block,
                                              const std::string& subBlock) {
    auto node = parseNode(block, 0, block.size());
    if (!node)
        return std::nullopt;
    for (const std::u16string& part : splitSubBlock(subBlock)) {
        node = findChild(block, *node, part);
        if (!node)
            return std::nullopt;
    }
    return VersionValue{block.data() + node->valueOffset, node->valueSize, node->isText};
}

std::string versionValueText(const VersionValue& value) {
    std::u16string text;
    // Stops at the first zero or at the end of the value, so a missing terminator does no harm and
    // an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < value.size; i += 2) {
        const char16_t c = static_cast<char16_t>(base::le16(value.data + i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return utf16ToUtf8(text);
}

std::optional<FixedFileVersion> queryFixedFileVersion(const std::vector<std::uint8_t>& block) {
    const auto value = queryVersionValue(block, "\\");
    // The size is tested first, so that the signature and the fields below are read only from a
    // value long enough to hold them.
    if (!value || value->size < kFixedFileInfoSize ||
        base::le32(value->data) != kFixedFileInfoSignature) {
        return std::nullopt;
    }
    // Bytes 8 to 23 hold the four version words, after the signature and the structure version.
    return FixedFileVersion{base::le32(value->data + 8), base::le32(value->data + 12),
                            base::le32(value->data + 16), base::le32(value->data + 20)};
}

}  // namespace tessellor::platform
