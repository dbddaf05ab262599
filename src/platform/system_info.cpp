/*
 * Describes the machine to the rest of the program: a hashed identifier, a locale name and a line
 * of text about the system. The system text joins two sources, the kernel's release string for the
 * numbers and the os-release file for the name. The parsing and formatting steps take their input
 * as arguments, apart from the functions that ask the system itself. The locale and system texts
 * fall back on fixed words when something throws, whereas the identifier lets its errors reach the
 * caller.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <fstream>
#include <sstream>

#include "base/error.h"

namespace tessellor::platform {

namespace {

// Fixed for the program's lifetime: changing it changes every machine's identifier.
constexpr char kMachineIdKey[] = "Tessellor machine identifier 1";

std::string trimmedBlank(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // The search from the end cannot fail here, since a character that is not blank was found
    // above.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Undoes shell-style quoting. Text after the closing quote is dropped, a missing closing quote is
// tolerated, and a value that does not start with a quote comes back unchanged.
std::string unquoted(const std::string& value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\''))
        return value;
    const char quote = value.front();
    std::string text;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == quote)
            break;
        // A backslash escapes the next character only inside double quotes; between single quotes
        // it is an ordinary character.
        if (c == '\\' && quote == '"' && i + 1 < value.size())
            text += value[++i];
        else
            text += c;
    }
    return text;
}

bool readWholeFile(const std::filesystem::path& file, std::string& text) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return false;
    std::ostringstream content;
    content << stream.rdbuf();
    text = content.str();
    return true;
}

bool is64BitMachine(const std::string& machine) {
    // Names such as "x86_64" and "aarch64" carry the digits; "s390x" is a 64-bit machine whose
    // name does not.
    return machine.find("64") != std::string::npos || machine == "s390x";
}

}  // namespace

std::string machineIdFromFile(const std::filesystem::path& file) {
    std::error_code missing;
    if (!std::filesystem::exists(file, missing))
        return {};
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw base::Error("The machine identifier " + file.string() + " cannot be read.");
    std::ostringstream content;
    content << stream.rdbuf();
    if (stream.bad())
        throw base::Error("The machine identifier " + file.string() + " cannot be read.");
    // Trimmed before hashing, so that a line end after the id has no effect on the result. A blank
    // file counts as a machine without an id.
    const std::string id = trimmedBlank(content.str());
    if (id.empty())
        return {};

    const QByteArray digest = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(id), QByteArray(kMachineIdKey), QCryptographicHash::Sha256);
    // Half of the 32-byte digest gives 32 hex digits, which the groups of 8, 4, 4, 4 and 12 below
    // use up exactly.
    const std::string hex = digest.left(16).toHex().toStdString();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string MachineId() {
    return machineIdFromFile("/etc/machine-id");
}

std::string localeName(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage ||
        locale.territory() == QLocale::AnyTerritory)
        return "xx";
    const QString language = QLocale::languageToCode(locale.language());
    const QString territory = QLocale::territoryToCode(locale.territory());
    if (language.isEmpty() || territory.isEmpty())
        return "xx";
    return (language + QLatin1Char('-') + territory).toStdString();
}

std::string LocaleName2() {
    try {
        return localeName(QLocale::system());
    } catch (...) {
        return "xx";
    }
}

std::string formatOsVersionText(const OsVersion& version) {
    const std::string numbers = "(Version " + std::to_string(version.major) + "." +
                                std::to_string(version.minor) + ", Build " +
                                std::to_string(version.build) + ", " +
                                (version.is64Bit ? "64-bit Edition" : "32-bit Edition") + ")";
    // The service pack is left out when zero: version 6.1, build 0 on a 64-bit "Debian" reads
    // "Debian (Version 6.1, Build 0, 64-bit Edition)".
    if (version.servicePack != 0)
        return version.name + " Service Pack " + std::to_string(version.servicePack) + " " +
               numbers;
    return version.name + " " + numbers;
}

std::string osReleaseName(const std::string& osReleaseText) {
    std::istringstream lines(osReleaseText);
    std::string line;
    std::string pretty;
    std::string name;
    while (std::getline(lines, line)) {
        line = trimmedBlank(line);
        // Matching at the start of the line keeps keys such as VERSION_CODENAME from passing for
        // NAME. If a key is repeated, its last line wins.
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            pretty = trimmedBlank(unquoted(line.substr(12)));
        else if (line.rfind("NAME=", 0) == 0)
            name = trimmedBlank(unquoted(line.substr(5)));
    }
    return pretty.empty() ? name : pretty;
}

OsVersion kernelVersionNumbers(const std::string& release) {
    OsVersion version;
    // Filled in order, so "6.1.0-18-amd64" gives 6, 1 and 0 and stops at the dash. Numbers that
    // are not there keep their zero.
    int* const parts[] = {&version.major, &version.minor, &version.build};
    std::size_t at = 0;
    for (int* part : parts) {
        int value = 0;
        bool any = false;
        // The bound is tested before a digit is added, so the largest result is 999999999, which
        // still fits a 32-bit int.
        while (at < release.size() && release[at] >= '0' && release[at] <= '9' &&
               value < 100000000) {
            value = value * 10 + (release[at] - '0');
            any = true;
            ++at;
        }
        if (!any)
            break;
        *part = value;
        if (at >= release.size() || release[at] != '.')
            break;
        ++at;
    }
    return version;
}

std::string OsVersionText() {
    try {
        OsVersion version;
        utsname system{};
        if (uname(&system) == 0) {
            // This replaces the whole struct, so the word size and the name have to be set after
            // it.
            version = kernelVersionNumbers(system.release);
            version.is64Bit = is64BitMachine(system.machine);
        }
        std::string osRelease;
        // The second file is tried only when the first cannot be opened.
        if (readWholeFile("/etc/os-release", osRelease) ||
            readWholeFile("/usr/lib/os-release", osRelease))
            version.name = osReleaseName(osRelease);
        if (version.name.empty())
            version.name = "Linux";
        return formatOsVersionText(version);
    } catch (...) {
        return "Linux";
    }
}

}  // namespace tessellor::platform
