#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace tessellor::platform {

// A write could not take the key's lock: another program held it for too long, the lock file
// could not be made, or the wait was abandoned.
class SettingsLockError : public base::Error {
public:
    using base::Error::Error;
};

// The values of one key as a write sees them: read afresh under the key's lock.
class SettingsValues {
public:
    // The value's text; nothing when it is missing or not text.
    std::optional<std::string> text(const std::string& name) const;
    void setText(const std::string& name, const std::string& value);

private:
    friend class SettingsStore;
    enum class Kind { Text, Other, Invalid };
    struct Entry {
        std::string raw;  // as the file holds it, quotes and escapes included
        Kind kind = Kind::Text;
        std::string text;
    };
    // By section and key, both as the file spells them; "" is the general section.
    std::map<std::pair<std::string, std::string>, Entry> m_entries;
    bool m_changed = false;
};

// One key of the per-user settings: an ini file of its own, <folder>/<key>.ini, holding its
// values in the section "Settings", every value kept as text, in the ini dialect of QSettings.
//
// Reads take no lock, since the file is only ever replaced whole. Writes take <file>.lock (the
// lock QSettings takes) for at most kLockWait, read the file afresh under it and write it anew:
// a corrupt or unreadable file reads as empty and the next write replaces it.
//
// Not QSettings itself, though the files are in its dialect: its write waits for the lock as
// long as another copy holds it, with no way to give up (the update check's thread must end
// when the program does); a pipe put in the file's place stalls its read; and a write that fails
// is a bare status, with no reason to show.
class SettingsStore {
public:
    static constexpr std::chrono::milliseconds kLockWait{2000};

    // "ServiceModules" in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    static std::filesystem::path defaultFolder();

    // Opens the key, creating the folder when missing. `abandon`, when given, is asked while a
    // write waits for the lock: true ends the wait at once. Throws base::Error when the folder
    // cannot be made or something other than a file stands at the key's name.
    SettingsStore(const std::filesystem::path& folder, const std::string& key,
                  std::function<bool()> abandon = {});

    // The value's text, or nothing when the value is missing or the file cannot be read.
    // Throws base::Error when the value is not text.
    std::optional<std::string> readText(const std::string& name) const;

    // Writes the value and flushes the file. Throws SettingsLockError when the lock cannot be
    // had, base::Error when the file cannot be written.
    void writeText(const std::string& name, const std::string& value);

    // Lets `change` read and alter the values while the lock is held, then writes them if they
    // changed: no other copy of the program can come between the read and the write. Throws as
    // writeText does; nothing is written when `change` throws.
    void update(const std::function<void(SettingsValues&)>& change);

    const std::filesystem::path& file() const { return m_file; }

private:
    void write(const std::string& subject, const std::function<void(SettingsValues&)>& change);
    SettingsValues load() const;

    std::filesystem::path m_file;
    std::function<bool()> m_abandon;
};

}  // namespace tessellor::platform
