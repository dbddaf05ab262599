#include "service/update_check.h"

#include <cxxabi.h>

#include <QCryptographicHash>
#include <QDate>
#include <QLocale>
#include <QString>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "base/error.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/system_info.h"
#include "service/address_scrambler.h"
#include "service/post_form.h"
#include "service/reply_reading.h"
#include "service/whole_number.h"

namespace tessellor::service {

namespace {

bool isBlank(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    }
    return true;
}

// The class name of an error without its namespaces, for the log.
std::string kindName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const std::size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

std::string lineAt(const std::vector<std::string>& lines, std::size_t number) {
    return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
}

}  // namespace

CheckEnvironment programCheckEnvironment() {
    CheckEnvironment environment;
    environment.appTitle = platform::AppTitle();
    environment.appVersion = platform::AppVersion();
    environment.settingsFolder = platform::SettingsStore::defaultFolder();
    environment.serviceAddress = CheckServiceAddress();
    environment.today = [] {
        return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
    };
    environment.machineId = [] { return platform::MachineId(); };
    environment.localeName = [] { return platform::LocaleName2(); };
    environment.osVersionText = [] { return platform::OsVersionText(); };
    return environment;
}

std::string settingsKeyName(const std::string& appTitle) {
    const QString title = QString::fromStdString(appTitle);
    QByteArray ascii;
    ascii.reserve(title.size());
    for (const QChar unit : title)
        ascii += unit.unicode() < 0x80 ? static_cast<char>(unit.unicode()) : '?';
    return QCryptographicHash::hash(ascii, QCryptographicHash::Md5).toHex().toUpper().toStdString();
}

TChecker::TChecker(CheckEnvironment environment, CheckState& state)
    : m_environment(std::move(environment)), m_state(state) {
    if (!m_environment.post) {
        m_environment.post = [](const std::string& url, const std::vector<std::string>& fields,
                                int connectTimeoutMs, int responseTimeoutMs) {
            return PostForm(url, fields, connectTimeoutMs, responseTimeoutMs);
        };
    }
    if (!m_environment.showNotice) {
        m_environment.showNotice = [](const std::string& text) {
            platform::showMessage("IMPORTANT", text, platform::MessageIcon::Warning);
        };
    }
}

void TChecker::Execute() {
    m_state.CheckDone.store(false, std::memory_order_release);
    CheckNow();
}

std::string TChecker::readText(const std::string& name, const std::string& fallback) const {
    if (!m_state.Store)
        return fallback;
    try {
        const std::optional<std::string> value = m_state.Store->readText(name);
        return value ? *value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

int TChecker::readNumber(const std::string& name, int fallback) const {
    return parseWholeNumber(readText(name, std::string())).value_or(fallback);
}

void TChecker::writeText(const std::string& name, const std::string& value) {
    if (!m_state.Store)
        throw base::Error("The settings store is not open.");
    m_state.Store->writeText(name, value);
}

void TChecker::CheckNow() {
    try {
        m_state.ResetCheckErrors();

        std::string key;
        try {
            key = settingsKeyName(m_environment.appTitle);
        } catch (const std::exception&) {
            key.clear();
            m_state.AddCheckError("Error: MD5 generate problem!");
        }

        std::string machineId;
        try {
            machineId = m_environment.machineId();
        } catch (const std::exception&) {
            machineId.clear();
            m_state.AddCheckError("Error: GUID generate problem!");
        }

        try {
            m_state.Store = std::make_unique<platform::SettingsStore>(
                m_environment.settingsFolder, key, m_environment.stopRequested);
        } catch (const std::exception&) {
            m_state.Store.reset();
            m_state.AddCheckError("Error: Registry open problem!");
        }

        const std::string lastCheck = readText("LastUpdateCheck", std::string());
        const int lastCount = readNumber("LastUpdateCheckCount", 0);
        const std::string storedAddress = readText("CurrentURL", std::string());
        if (!storedAddress.empty())
            m_state.CurrentURL = revealAddress(storedAddress);
        m_state.ShowUpdate = readNumber("ShowUpdate", 1);
        try {
            writeText("InstalledVersion", m_environment.appVersion);
        } catch (const platform::SettingsLockError&) {
            throw;
        } catch (const std::exception&) {
            // Bookkeeping only; the check goes on without it.
        }

        if (m_state.ShowUpdate != 0) {
            const std::string today = m_environment.today();
            if (const std::optional<int> count = countThisCheck(today, lastCheck, lastCount)) {
                try {
                    exchangeAndRead(machineId, *count);
                } catch (const std::exception& error) {
                    m_state.AddCheckError(kindName(error) + " Error:\r" + error.what());
                }
            }
        }
    } catch (const std::exception& error) {
        m_state.AddCheckError(kindName(error) + " Error:\r" + error.what());
    } catch (...) {
        m_state.AddCheckError("Unknown Error:\r");
    }
    m_state.CheckDone.store(true, std::memory_order_release);
}

std::optional<int> TChecker::countThisCheck(const std::string& today, const std::string& lastCheck,
                                            int lastCount) {
    const auto next = [&today](const std::string& check, int count) -> std::optional<int> {
        if (check != today)
            return 1;
        if (count >= kMaxChecksPerDay)
            return std::nullopt;
        return count + 1;
    };
    if (!m_state.Store)
        return next(lastCheck, lastCount);
    // Read again and counted under the store's lock: copies started together each count once.
    try {
        std::optional<int> count;
        m_state.Store->update([&](platform::SettingsValues& values) {
            count = next(
                values.text("LastUpdateCheck").value_or(std::string()),
                parseWholeNumber(values.text("LastUpdateCheckCount").value_or("")).value_or(0));
            if (!count)
                return;
            values.setText("LastUpdateCheck", today);
            values.setText("LastUpdateCheckCount", std::to_string(*count));
        });
        return count;
    } catch (const platform::SettingsLockError&) {
        throw;
    } catch (const std::exception&) {
        // A count that cannot be kept only allows an extra check; it is not an error.
        return next(lastCheck, lastCount);
    }
}

void TChecker::exchangeAndRead(const std::string& machineId, int count) {
    std::vector<std::string> fields = {"cmd=check", "appname=" + m_environment.appTitle,
                                       "version=" + m_environment.appVersion,
                                       "os=" + m_environment.osVersionText()};
    try {
        fields.push_back("local=" + m_environment.localeName());
    } catch (const std::exception&) {
        m_state.AddCheckError("Error: LocaleName2 problem!");
    }
    fields.push_back("guid=" + machineId);

    std::string reply;
    bool httpsFailed = false;
    try {
        reply =
            postWithFallback(m_environment.serviceAddress, fields, kCheckTimeoutMs, kCheckTimeoutMs,
                             m_environment.post, [this, &httpsFailed](const std::string& message) {
                                 httpsFailed = true;
                                 m_state.AddCheckError("HTTPS Response:\r" + message);
                             });
        // A reply over plain http after a failed https attempt clears every earlier entry.
        if (httpsFailed)
            m_state.ResetCheckErrors();
    } catch (const std::exception& error) {
        m_state.AddCheckError(std::string("HTTP Response:\r") + error.what());
        reply.clear();
    }

    const std::vector<std::string> lines = splitReplyLines(reply);
    if (lineAt(lines, 1).rfind("ERROR", 0) == 0)
        m_state.AddCheckError("INVALIDSERVERRESPONSE");
    if (!m_state.CheckFailed) {
        const std::string result = ReplyTag(lineAt(lines, 4), "result");
        if (result != "0" && result != "1")
            m_state.AddCheckError("INVALIDSERVERRESPONSE");
    }
    if (m_state.CheckFailed)
        return;

    m_state.NewVersion = ReplyTag(lineAt(lines, 1), "version");
    writeText("CurrentVersion", m_state.NewVersion);
    m_state.CurrentURL = ReplyTag(lineAt(lines, 2), "url");
    writeText("CurrentURL", obscureAddress(m_state.CurrentURL));

    const std::string notice = ReplyTag(lineAt(lines, 6), "important");
    if (!isBlank(notice))
        m_environment.showNotice(notice);

    if (m_state.NewVersion != m_environment.appVersion) {
        std::string digits;
        for (const char c : m_state.NewVersion) {
            if (c != '.')
                digits += c;
        }
        if (!parseWholeNumber(digits))
            return;
        if (m_state.ShowUpdate == 1 && count <= kMaxPopupChecksPerDay)
            m_state.UpdateAvailable = true;
    }
}

}  // namespace tessellor::service
