#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/split_run_report.h"

namespace tessellor::app {

// What the user chose for a picture that failed during a run.
enum class FailureChoice { skip, skipAll, stop };

// One run of "Split All" apart from the window: which listed pictures it cuts, what becomes of
// one that fails, and what the box at its end tells.
class SplitController {
public:
    struct Row {
        std::string path;         // the system's bytes
        std::string shown;        // as the list shows it
        bool unreadable = false;  // could not be read as it was added
    };
    using Ask = std::function<FailureChoice(const std::string& message)>;

    SplitController(std::vector<Row> rows, std::string folder);

    // The rows that could not be read as they were added, as shown.
    std::vector<std::string> unreadable() const;
    // The rows the run cuts: every one but those.
    std::vector<std::string> sources() const;
    std::size_t sourceCount() const { return m_sources.size(); }
    // The question to ask before a run that leaves unreadable rows out; empty when there are none.
    std::string unreadableQuestion() const;

    // Source `index` of the run failed with `message`: `ask` says what to do, unless the user
    // chose to skip all before. True goes on with the next picture.
    bool pictureFailed(std::size_t index, const std::string& message, const Ask& ask);

    // What the run did, with every picture it did not cut, in list order.
    SplitRunReport report(long long tiles, long long renamed, long long existing,
                          long long pictures, long long lossless = 0) const;
    // The file name of a source, as shown.
    std::string shownFileName(const std::string& path) const;

private:
    std::vector<Row> m_rows;
    std::string m_folder;
    std::vector<std::size_t> m_sources;  // rows cut, by their index in m_rows
    std::set<std::size_t> m_passedOver;  // rows that failed and were gone past
    bool m_skipAll = false;
};

}  // namespace tessellor::app
