#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/settings_store.h"

namespace tessellor::service {

// The results of the update check and its in-memory error log. The checker thread writes them;
// the user-interface thread reads them only after it has seen CheckDone true. CheckDone is
// stored last with release semantics and must be loaded with acquire semantics: that makes
// every other member safe to read without a lock.
struct CheckState {
    std::atomic<bool> CheckDone{false};
    bool UpdateAvailable = false;
    std::string NewVersion;
    std::string CurrentURL;
    int ShowUpdate = 0;

    bool CheckFailed = false;
    std::string CheckErrorLog;

    // Opened by the run and kept for the rest of the process: the menu switch writes through
    // it. Empty when it could not be opened.
    std::unique_ptr<platform::SettingsStore> Store;

    void ResetCheckErrors();
    // Appends `text` (untrimmed) unless it is blank; entries are separated by CR CR.
    void AddCheckError(const std::string& text);

    bool isDone() const { return CheckDone.load(std::memory_order_acquire); }
};

// The process-wide state of the one check of this run.
CheckState& checkState();
// The same, for a checker thread that may outlive the process's static objects.
std::shared_ptr<CheckState> sharedCheckState();

}  // namespace tessellor::service
