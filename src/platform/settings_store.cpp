/*
 * Keeps text settings in an INI file that QSettings can also read. Loading runs the bytes through
 * the line splitter and the unescaper into entries keyed by section and escaped key; each entry
 * also keeps its raw spelling, so values of other types go back as they were read. Writing takes a
 * lock file, loads afresh, applies the change and swaps in a complete new file, so programs using
 * the same lock do not undo each other's changes. Readers take no lock and rely on the swap.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tessellor::platform {

namespace {

constexpr char kSection[] = "Settings";
// Far above what a key ever holds; a larger file is not ours and reads as corrupt.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// The longest sleep between two tries for the lock, and so also between two looks at the abandon
// callback.
constexpr std::chrono::milliseconds kLockPoll{20};
constexpr char kHexDigits[] = "0123456789abcdef";

std::string systemMessage(int error) {
    return std::system_category().message(error);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Gives 0 to 15, or -1 for any other character, so it also serves as the test for a hexadecimal
// digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An escape names a UTF-16 unit; a lone surrogate cannot be said in UTF-8.
void appendUnit(std::string& text, std::uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF)
        unit = 0xFFFD;
    // One to three bytes are enough, as a unit has at most 16 bits. For example 0xE9 becomes 0xC3
    // 0xA9.
    if (unit < 0x80) {
        text += static_cast<char>(unit);
    } else if (unit < 0x800) {
        text += static_cast<char>(0xC0 | (unit >> 6));
        text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (unit >> 12));
        text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// Escapes by letter; QSettings reads all of them and writes the first nine.
constexpr std::string_view kEscapeLetters = "abfnrtv\"\\?'";
// Matches kEscapeLetters position by position, so the two must change together. The nine that are
// written come first; '?' and the apostrophe are only read.
constexpr std::string_view kEscapedCharacters = "\a\b\f\n\r\t\v\"\\?'";
constexpr std::size_t kWrittenEscapes = 9;

// Returns 0 for a letter without a named escape, which is unambiguous because the table holds no
// NUL.
char namedEscape(char letter) {
    const std::size_t at = kEscapeLetters.find(letter);
    return at == std::string_view::npos ? 0 : kEscapedCharacters[at];
}

// For a list, `text` holds only the last element, as each comma clears it; load() looks at the
// flag alone in that case.
struct Unescaped {
    std::string text;
    bool isList = false;
};

// A value as QSettings reads it: quoted parts kept whole, escapes resolved, unquoted spaces
// around it dropped, and an unquoted comma making it a list.
Unescaped unescapeValue(std::string_view raw) {
    Unescaped result;
    std::string& text = result.text;
    bool inQuotes = false;
    bool quoted = false;
    bool chopAtEnd = true;
    // Characters of `text` before this position are kept when trailing spaces are chopped. In
    // a\x20 followed by two plain spaces, the escape sets the limit to 2, so the escaped space
    // stays and the plain ones go.
    std::size_t chopLimit = 0;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < raw.size() && isSpace(raw[i]))
            ++i;
        chopLimit = text.size();
    };
    // Once the current element has had a quoted part, nothing is chopped from its end.
    const auto chopSpaces = [&] {
        if (quoted)
            return;
        while (text.size() > chopLimit && isSpace(text.back()))
            text.pop_back();
    };
    // Takes as many digits as follow and keeps the low 16 bits, so \x12345 yields 0x2345. This
    // open-ended reading is why escapeValue must guard a digit that comes after a numeric escape.
    const auto readNumber = [&](int base) {
        std::uint32_t unit = 0;
        while (i < raw.size()) {
            const int digit = hexValue(raw[i]);
            if (digit < 0 || digit >= base)
                break;
            unit = ((unit * base) + digit) & 0xFFFF;
            ++i;
        }
        appendUnit(text, unit);
    };

    skipSpaces();
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\\') {
            // A backslash at the very end is dropped, and the spaces before it are kept.
            if (++i >= raw.size()) {
                chopAtEnd = false;
                break;
            }
            const char escaped = raw[i++];
            if (const char named = namedEscape(escaped)) {
                text += named;
            } else if (escaped == 'x') {
                if (i >= raw.size()) {
                    chopAtEnd = false;
                    break;
                }
                // Without a hexadecimal digit after it, \x adds nothing to the text.
                if (hexValue(raw[i]) >= 0)
                    readNumber(16);
            } else if (escaped >= '0' && escaped <= '7') {
                // Steps back because the digit just consumed is the first of the number: \101
                // gives 64 + 0 + 1 = 65, an 'A'.
                --i;
                readNumber(8);
            } else if (escaped == '\n' || escaped == '\r') {
                // An escaped line end continues the value on the next line.
                if (i < raw.size() && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != escaped)
                    ++i;
            }
            // Whatever an escape produced is protected from chopping, even if it is a space.
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Spaces straight after a closing quote are dropped; those inside the quotes were
            // kept.
            if (!inQuotes)
                skipSpaces();
        } else if (c == ',' && !inQuotes) {
            chopSpaces();
            result.isList = true;
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
        } else {
            // The first character is taken without a test, as it may be a comma inside quotes.
            // Starting at i + 1 also guarantees that the loop advances.
            std::size_t end = i + 1;
            while (end < raw.size() && raw[end] != '\\' && raw[end] != '"' && raw[end] != ',')
                ++end;
            text.append(raw.substr(i, end - i));
            i = end;
        }
    }
    if (chopAtEnd)
        chopSpaces();
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Escapes a text so that QSettings reads it back as that text.
std::string escapeValue(const std::string& value) {
    // A leading '@' would announce a typed value; QSettings wraps a text holding NUL.
    std::string text = value;
    // "@home" is written as "@@home", and load() takes one '@' off again. The NUL test comes first
    // because the wrapper alone also covers a text that starts with '@'.
    if (value.find('\0') != std::string::npos)
        text = "@String(" + value + ")";
    else if (startsWith(value, "@"))
        text = "@" + value;
    std::string out;
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // A hexadecimal digit right after a numeric escape would read as part of it.
        if (escapeNextIfHex && hexValue(c) >= 0) {
            // The flag stays set here, since a further digit would run on in the same way. Byte 1
            // followed by "a" is written \x01\x61.
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
            continue;
        }
        escapeNextIfHex = false;
        const std::size_t named = kEscapedCharacters.substr(0, kWrittenEscapes).find(c);
        if (named != std::string_view::npos) {
            out += '\\';
            out += kEscapeLetters[named];
        } else if (c == '\0') {
            // This is read back as an octal number; octal digits are hexadecimal digits too, so
            // the same flag protects what follows.
            out += "\\0";
            escapeNextIfHex = true;
        } else if (byte <= 0x1F) {
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
            escapeNextIfHex = true;
        } else {
            out += c;  // UTF-8 is written as it is
        }
    }
    // Without quotes, the reader would drop spaces at either end. Tabs need no test, as they have
    // already become \t.
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        return '"' + out + '"';
    return out;
}

// A key as QSettings spells it in a file.
std::string escapeKey(const std::string& name) {
    std::string out;
    for (const QChar unit : QString::fromStdString(name)) {
        // Works on UTF-16 units, so a character beyond U+FFFF becomes two %U groups.
        const char16_t c = unit.unicode();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else if (c == '/') {
            out += '\\';
        } else {
            // The two forms have fixed widths, padded with zeros: a space becomes %20 and U+20AC
            // becomes %U20AC.
            out += c <= 0xFF ? "%" : "%U";
            out += QByteArray::number(static_cast<uint>(c), 16)
                       .toUpper()
                       .rightJustified(c <= 0xFF ? 2 : 4, '0')
                       .toStdString();
        }
    }
    return out;
}

// Splits the file into lines as QSettings does: a line ends at CR or LF outside quotes, a
// backslash keeps the next character, and ';' starts a comment outside quotes. Calls `line`
// with each line and the place of its first '=' outside quotes (npos when it has none).
template <typename LineFunction>
void forEachIniLine(std::string_view data, LineFunction line) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t start = pos;
        while (start < data.size() &&
               (isSpace(data[start]) || data[start] == '\n' || data[start] == '\r'))
            ++start;
        std::size_t i = start;
        std::size_t equals = std::string_view::npos;
        bool inQuotes = false;
        while (i < data.size()) {
            const char c = data[i];
            if (c == '=' && !inQuotes && equals == std::string_view::npos) {
                // Counted from the start of the line, so it can be used directly on the view
                // passed to the callback. Later '=' signs belong to the value.
                equals = i - start;
            } else if ((c == '\n' || c == '\r') && !inQuotes) {
                break;
            } else if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not toggle the state and
                // an escaped line end does not end the line. CR and LF together count as one line
                // end.
                ++i;
                if (i + 1 < data.size() && ((data[i] == '\n' && data[i + 1] == '\r') ||
                                            (data[i] == '\r' && data[i + 1] == '\n')))
                    ++i;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';' && !inQuotes) {
                // A comment at the start of a line moves `start` to the line's end; the next round
                // stops there with nothing between, and the callback is not called.
                if (i == start) {
                    while (i < data.size() && data[i] != '\n' && data[i] != '\r')
                        ++i;
                    start = i;
                    continue;
                }
                break;
            }
            ++i;
        }
        // A backslash as the last byte pushes `i` past the end.
        i = std::min(i, data.size());
        if (i > start)
            line(data.substr(start, i - start), equals);
        pos = i;
        // The rest of a line cut short by ';' is a comment.
        if (pos < data.size() && data[pos] == ';') {
            while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
                ++pos;
        }
    }
}

// Setting bit 0x20 turns an ASCII capital into its small letter: 'G', 0x47, becomes 0x67. No byte
// besides the two cases of a letter matches.
bool iequalsGeneral(std::string_view text) {
    constexpr std::string_view kGeneral = "general";
    if (text.size() != kGeneral.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((text[i] | 0x20) != kGeneral[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (isSpace(text.front()) || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (isSpace(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Owns one descriptor and closes it at the end of its scope. After release() the caller must close
// it, and the destructor does nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The file's bytes, or nothing when it is missing, not a plain file, unreadable or too large.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe put in the file's place cannot stall the open.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info {};
    // Asks the open descriptor and not the path, so the check and the reads concern the same file.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Tested after each block, so a file that grows while being read is also stopped, at most
        // one buffer past the limit.
        if (bytes.size() > kMaxFileBytes)
            return std::nullopt;
    }
}

// Writes the bytes beside the file and renames them over it, so that a reader sees the old
// file or the new one and never a part. Returns an empty text, or why it failed.
std::string replaceFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary file sits in the same folder, because rename() cannot cross file systems.
    // mkostemp replaces the X's in this string, which then holds the real name for the rename and
    // the clean-up.
    std::string temporary = path.native() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return systemMessage(errno);
    std::string failure;
    std::size_t written = 0;
    while (failure.empty() && written < bytes.size()) {
        // A write may take only part of the bytes, so each round goes on from what has been
        // written.
        const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            failure = systemMessage(errno);
        else
            written += static_cast<std::size_t>(put);
    }
    // A replaced file keeps who may read it; a new one is the user's alone.
    struct stat old {};
    // Read and write for the owner are always added: 0644 stays 0644, and 0400 becomes 0600.
    if (failure.empty() && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), (old.st_mode & 0777) | S_IRUSR | S_IWUSR);
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    if (failure.empty() && ::fsync(fd.get()) != 0)
        failure = systemMessage(errno);
    // Closed by hand because a write error may show up only here; release() keeps the destructor
    // from closing the descriptor again.
    if (::close(fd.release()) != 0 && failure.empty())
        failure = systemMessage(errno);
    if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = systemMessage(errno);
    if (!failure.empty())
        ::unlink(temporary.c_str());
    return failure;
}

}  // namespace

// A missing setting and one that is not text both give nothing, whereas SettingsStore::readText
// throws for a value of another type.
std::optional<std::string> SettingsValues::text(const std::string& name) const {
    const auto found = m_entries.find({kSection, escapeKey(name)});
    if (found == m_entries.end() || found->second.kind != Kind::Text)
        return std::nullopt;
    return found->second.text;
}

// Replaces the raw spelling together with the decoded text, so the two agree. The change flag is
// set even for an equal value, so the file is written again.
void SettingsValues::setText(const std::string& name, const std::string& value) {
    Entry& entry = m_entries[{kSection, escapeKey(name)}];
    entry = Entry{escapeValue(value), Kind::Text, value};
    m_changed = true;
}

std::filesystem::path SettingsStore::defaultFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(config.toStdString()) / "ServiceModules";
}

SettingsStore::SettingsStore(const std::filesystem::path& folder, const std::string& key,
                             std::function<bool()> abandon)
    : m_file(folder / (key + ".ini")), m_abandon(std::move(abandon)) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure)
        throw base::Error("The settings folder " + folder.string() + " cannot be created.");
    const auto status = std::filesystem::status(m_file, failure);
    // A file that does not exist yet sets `failure` and passes, since the first write creates it.
    // Anything else in its place, such as a folder, is refused now and not at the first write.
    if (!failure && status.type() != std::filesystem::file_type::regular)
        throw base::Error("The settings file " + m_file.string() + " cannot be written.");
}

SettingsValues SettingsStore::load() const {
    SettingsValues values;
    const std::optional<std::string> bytes = readSmallFile(m_file);
    // Whatever kept the file from being read, the result is an empty set and no error.
    if (!bytes)
        return values;
    bool corrupt = false;
    std::string section;
    forEachIniLine(*bytes, [&](std::string_view line, std::size_t equals) {
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                corrupt = true;
            // For "[Settings]" the bracket is at 9, so 8 characters are taken. Without a closing
            // bracket the length runs to the end of the line, which is harmless, as the entries
            // are cleared below.
            const std::string_view name = trimmed(line.substr(1, close - 1));
            // The general section is held under an empty name, the same as keys that come before
            // any header; write() spells it out again.
            section = iequalsGeneral(name) ? std::string() : std::string(name);
            return;
        }
        if (equals == std::string_view::npos) {
            corrupt = true;
            return;
        }
        // Stays in its escaped spelling; lookups escape the name they want instead of decoding the
        // keys.
        const std::string key(trimmed(line.substr(0, equals)));
        std::string_view raw = line.substr(equals + 1);
        while (!raw.empty() && isSpace(raw.front()))
            raw.remove_prefix(1);
        SettingsValues::Entry entry{std::string(raw), SettingsValues::Kind::Text, {}};
        Unescaped value = unescapeValue(raw);
        // The "@" tests below run from the particular to the general. "@String(ab)" has 11
        // characters, so 11 - 9 = 2 are taken from position 8, giving "ab". A value starting with
        // '@' that fits no form and lacks a final ')' counts as plain text.
        if (value.isList) {
            entry.kind = SettingsValues::Kind::Other;
        } else if (startsWith(value.text, "@")) {
            // QSettings' typed values; "@@" and "@String(...)" stand for texts.
            if (startsWith(value.text, "@@"))
                entry.text = value.text.substr(1);
            else if (startsWith(value.text, "@String(") && value.text.back() == ')')
                entry.text = value.text.substr(8, value.text.size() - 9);
            else if (startsWith(value.text, "@Invalid()"))
                entry.kind = SettingsValues::Kind::Invalid;
            else if (value.text.back() == ')')
                entry.kind = SettingsValues::Kind::Other;
            else
                entry.text = std::move(value.text);
        } else {
            entry.text = std::move(value.text);
        }
        // When a key occurs twice in a section, the later line wins.
        values.m_entries[{section, key}] = std::move(entry);
    });
    // Like QSettings' FormatError: the file is not ours to read, and the next write replaces it.
    if (corrupt)
        values.m_entries.clear();
    return values;
}

// Reads the file on each call, so it sees what other programs have written since. An "@Invalid()"
// value counts as missing.
std::optional<std::string> SettingsStore::readText(const std::string& name) const {
    const SettingsValues values = load();
    const auto found = values.m_entries.find({kSection, escapeKey(name)});
    if (found == values.m_entries.end() || found->second.kind == SettingsValues::Kind::Invalid)
        return std::nullopt;
    if (found->second.kind != SettingsValues::Kind::Text)
        throw base::Error("The setting " + name + " is not text.");
    return found->second.text;
}

void SettingsStore::writeText(const std::string& name, const std::string& value) {
    write("The setting " + name,
          [&name, &value](SettingsValues& values) { values.setText(name, value); });
}

// Makes several changes under one lock and one file replacement. `change` runs while the lock is
// held, so it must not write to the same file through a store: that call would wait for this very
// lock.
void SettingsStore::update(const std::function<void(SettingsValues&)>& change) {
    write("The settings", change);
}

void SettingsStore::write(const std::string& subject,
                          const std::function<void(SettingsValues&)>& change) {
    const std::filesystem::path lockPath = m_file.native() + ".lock";
    // Held until this function is left, by return or by exception, and so across the load, the
    // change and the replacement.
    QLockFile lock(QFile::decodeName(QByteArray::fromStdString(lockPath.native())));
    // QLockFile::lock() would wait for ever; poll, so that the wait has an end and can be
    // abandoned. A lock left by a copy that died is taken over by tryLock itself.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (!lock.tryLock(0)) {
        // Only a lock held by someone else is worth waiting for; other errors, such as a folder
        // that cannot be written, end the attempt at once.
        if (lock.error() != QLockFile::LockFailedError)
            throw SettingsLockError(subject + " cannot be written: the lock " + lockPath.string() +
                                    " cannot be made.");
        if (m_abandon && m_abandon())
            throw SettingsLockError(subject + " cannot be written: the wait for " +
                                    lockPath.string() + " was abandoned.");
        const auto now = std::chrono::steady_clock::now();
        // Tested after a failed try, so at least one try is made. The sleep below is cut to the
        // time left: with 5 ms to go it lasts 5 ms and not 20.
        if (now >= deadline)
            throw SettingsLockError(subject + " cannot be written: " + lockPath.string() +
                                    " is held by another program.");
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kLockPoll, deadline - now));
    }

    // Must come after the lock is taken; values loaded earlier could lack another program's
    // change, and writing them back would undo it.
    SettingsValues values = load();
    change(values);
    // If `change` set nothing, the file is left untouched.
    if (!values.m_changed)
        return;

    std::string text;
    std::string section;
    bool first = true;
    for (const auto& [place, entry] : values.m_entries) {
        // `first` is needed because the general section's name is empty, like the initial
        // `section`; without it, that header would be left out. A header goes out whenever the
        // section differs from the previous entry's, so entries of one section must lie side by
        // side.
        if (first || place.first != section) {
            if (!first)
                text += '\n';
            text += '[' + (place.first.empty() ? std::string("General") : place.first) + "]\n";
            section = place.first;
            first = false;
        }
        // Writes the raw spelling, which keeps lists and typed values intact. Comments and blank
        // lines of the old file are not kept.
        text += place.second + '=' + entry.raw + '\n';
    }
    const std::string failure = replaceFile(m_file, text);
    if (!failure.empty())
        throw base::Error(subject + " cannot be written to " + m_file.string() + ": " + failure +
                          ".");
}

}  // namespace tessellor::platform
