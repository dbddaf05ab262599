/*
 * Keeps account of one split run: which listed rows are cut, which are left out from the start and
 * which are passed over after a failure. The sources are indexes into the rows, so a failing
 * source leads back to its row and shown name. pictureFailed adds to this record during the run,
 * so report belongs after it.
 */
#include "app/split_controller.h"

#include <utility>

namespace tessellor::app {

SplitController::SplitController(std::vector<Row> rows, std::string folder)
    : m_rows(std::move(rows)), m_folder(std::move(folder)) {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].unreadable)
            m_sources.push_back(i);
    }
}

std::vector<std::string> SplitController::unreadable() const {
    std::vector<std::string> names;
    for (const Row& row : m_rows) {
        if (row.unreadable)
            names.push_back(row.shown);
    }
    return names;
}

std::vector<std::string> SplitController::sources() const {
    std::vector<std::string> paths;
    paths.reserve(m_sources.size());
    for (const std::size_t row : m_sources)
        paths.push_back(m_rows[row].path);
    return paths;
}

std::string SplitController::unreadableQuestion() const {
    const std::vector<std::string> names = unreadable();
    return names.empty() ? std::string() : unreadableRowsQuestion(names, m_sources.size());
}

bool SplitController::pictureFailed(std::size_t index, const std::string& message, const Ask& ask) {
    // Once Skip All has been chosen, this default stands and `ask` is not called again.
    FailureChoice choice = FailureChoice::skipAll;
    if (!m_skipAll)
        choice = ask(message);
    if (choice == FailureChoice::stop)
        return false;
    m_skipAll = m_skipAll || choice == FailureChoice::skipAll;
    // If row 0 is unreadable, the sources are rows 1 and 2, and a failure at index 1 marks row 2.
    if (index < m_sources.size())
        m_passedOver.insert(m_sources[index]);
    return true;
}

SplitRunReport SplitController::report(long long tiles, long long renamed, long long existing,
                                       long long pictures, long long lossless) const {
    SplitRunReport report;
    report.folder = m_folder;
    report.tiles = tiles;
    report.renamed = renamed;
    report.existing = existing;
    report.pictures = pictures;
    report.lossless = lossless;
    // Going through the rows, not the set, names each left-out row once and in list order.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].unreadable || m_passedOver.count(i) > 0)
            report.skipped.push_back(m_rows[i].shown);
    }
    return report;
}

// A row shown as "a/b.png" gives "b.png"; a path that matches no row comes back unchanged.
std::string SplitController::shownFileName(const std::string& path) const {
    for (const Row& row : m_rows) {
        if (row.path == path) {
            const std::size_t slash = row.shown.find_last_of('/');
            return slash == std::string::npos ? row.shown : row.shown.substr(slash + 1);
        }
    }
    return path;
}

}  // namespace tessellor::app
