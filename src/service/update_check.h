#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "service/check_state.h"
#include "service/service_exchange.h"

namespace tessellor::service {

inline constexpr int kCheckTimeoutMs = 10000;
inline constexpr int kMaxChecksPerDay = 5;
inline constexpr int kMaxPopupChecksPerDay = 3;

// Everything the check talks to. The program's own parts come from programCheckEnvironment();
// tests replace any of them.
struct CheckEnvironment {
    std::string appTitle;
    std::string appVersion;
    std::filesystem::path settingsFolder;
    std::string serviceAddress;
    // Today's date in the user's short date format: the daily count is kept by this text.
    std::function<std::string()> today;
    std::function<std::string()> machineId;
    std::function<std::string()> localeName;
    std::function<std::string()> osVersionText;
    // Left empty, TChecker posts with PostForm.
    PostFunction post;
    // Shows the service's "IMPORTANT" notice and returns once the user has closed it. Left
    // empty, TChecker shows the program's message box on its own thread.
    std::function<void(const std::string& text)> showNotice;
    // Asked while the run waits for the settings store's lock: true ends the wait, and the run.
    // Left empty, a wait lasts until the lock is free or the store gives up.
    std::function<bool()> stopRequested;
};

// The program's environment, `post` and `showNotice` left empty (UpdateCheckThread fills them
// with its own, see update_check_thread.h).
CheckEnvironment programCheckEnvironment();

// The settings key of a program: the MD5 digest of its title as 32 upper-case hexadecimal
// digits, each character outside 7-bit ASCII counted as "?".
std::string settingsKeyName(const std::string& appTitle);

// The update check: one run asks the maker's service for the offered version, at most five
// times a calendar day, and leaves its results in a CheckState. A settings store whose lock
// cannot be had ends the run as a failure; other store failures only cost the bookkeeping.
class TChecker {
public:
    TChecker(CheckEnvironment environment, CheckState& state);

    // The thread's body: CheckDone false, then the run.
    void Execute();
    // The run. Never throws; CheckDone is set true as its last step on every path.
    void CheckNow();

private:
    std::string readText(const std::string& name, const std::string& fallback) const;
    int readNumber(const std::string& name, int fallback) const;
    void writeText(const std::string& name, const std::string& value);
    std::optional<int> countThisCheck(const std::string& today, const std::string& lastCheck,
                                      int lastCount);
    void exchangeAndRead(const std::string& machineId, int count);

    CheckEnvironment m_environment;
    CheckState& m_state;
};

}  // namespace tessellor::service
