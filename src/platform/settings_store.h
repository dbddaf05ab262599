#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace tessellor::platform {

// One key of the per-user settings: an ini file of its own, <folder>/<key>.ini, holding its
// values in the section "Settings", every value kept as text.
class SettingsStore {
public:
    // "ServiceModules" in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    static std::filesystem::path defaultFolder();

    // Opens the key for reading and writing, creating the folder when missing.
    // Throws Error when the folder cannot be made or the key's file cannot be written.
    SettingsStore(const std::filesystem::path& folder, const std::string& key);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The value's text, or nothing when the value is missing. Throws Error when the file
    // cannot be read or the value is not text.
    std::optional<std::string> readText(const std::string& name) const;

    // Writes the value and flushes the file. Throws Error when it cannot be written.
    void writeText(const std::string& name, const std::string& value);

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace tessellor::platform
