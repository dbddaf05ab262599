#pragma once

#include <filesystem>
#include <string>

class QLocale;

namespace tessellor::platform {

// This machine's identifier for this program: a keyed hash (HMAC-SHA256 under a fixed
// application key) of /etc/machine-id, written like a GUID, so the raw id never leaves the
// machine. Empty when the machine has no id; throws Error when the id exists but cannot be read.
std::string MachineId();
std::string machineIdFromFile(const std::filesystem::path& file);

// The user's locale as language-COUNTRY ("en-US"), or "xx" when it names no country or language.
std::string LocaleName2();
std::string localeName(const QLocale& locale);

// "<system> (Version <major>.<minor>, Build <build>, <edition>)", with " Service Pack <n>" after
// the system's name when there is one. Never fails.
std::string OsVersionText();

struct OsVersion {
    std::string name;
    int major = 0;
    int minor = 0;
    int build = 0;
    int servicePack = 0;
    bool is64Bit = false;
};
std::string formatOsVersionText(const OsVersion& version);

// PRETTY_NAME (else NAME) of an os-release file's text, unquoted; empty when it has neither.
std::string osReleaseName(const std::string& osReleaseText);

// The major, minor and patch numbers at the start of a kernel release ("6.1.0-18-amd64").
OsVersion kernelVersionNumbers(const std::string& release);

}  // namespace tessellor::platform
