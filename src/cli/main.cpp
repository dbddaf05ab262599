// tessellor-split: the splits of the main window, for scripts and batches.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/cli_arguments.h"
#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "platform/version_resource.h"
#include "sources/folder_scan.h"
#include "split/open_files.h"
#include "split/split_run.h"
#include "split/tile_readout.h"

namespace {

using namespace tessellor;
namespace fs = std::filesystem;

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// A closed standard stream would lend its number to the first file opened, and the tile list
// would then be written into a tile.
void keepStandardStreamsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR);  // takes the lowest free number: fd
    }
}

// The signal that asked the run to stop, or 0.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void askToStop(int signal) {
    stopSignal = signal;
}

// SIGINT and SIGTERM stop the run between two bands of rows, so that the picture being cut
// leaves no tile and the summary says so; a second one ends the process at once. A file-size
// limit makes the write fail with its reason, as a full disk does, instead of killing.
void handleSignals() {
    struct sigaction action {};
    action.sa_handler = askToStop;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

// Records for scripts on standard output, each written whole as soon as it is known. One write
// a record keeps the lists of processes sharing one pipe (xargs -P) from mixing inside a record
// of up to PIPE_BUF bytes, and shows at once when the reader has gone.
class RecordOutput {
public:
    explicit RecordOutput(char end) : m_end(end) {
        struct stat info {};
        m_pipe = ::fstat(STDOUT_FILENO, &info) == 0 &&
                 (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    }

    // Whether the reader of a pipe on standard output has gone, seen without writing to it.
    bool readerGone() const {
        if (!m_pipe)
            return false;
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
    }

    void add(std::string record) {
        record += m_end;
        std::string_view rest = record;
        while (!rest.empty() && m_error == 0) {
            const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (written > 0)
                rest.remove_prefix(static_cast<std::size_t>(written));
            else if (written == 0 || errno != EINTR)
                m_error = written == 0 ? EIO : errno;
        }
    }
    // The errno of the write that failed, once one has; nothing is written after it.
    int error() const { return m_error; }
    void setError(int error) { m_error = error; }
    std::string errorMessage() const {
        return "Cannot write to standard output: " + std::string(std::strerror(m_error));
    }

private:
    char m_end;
    bool m_pipe = false;
    int m_error = 0;
};

// "1 tile", "1,204 tiles".
std::string counted(long long count, const char* one, const char* many) {
    return split::groupedNumber(count) + " " + (count == 1 ? one : many);
}

class ConsoleProgress : public split::SplitProgress {
public:
    ConsoleProgress(RecordOutput& output, bool keepGoing)
        : m_output(output), m_keepGoing(keepGoing), m_terminal(::isatty(STDERR_FILENO) == 1) {}

    void pictureStarted(std::size_t index, std::size_t count, const std::string& path) override {
        m_pictures = index + 1;
        m_pictureWrote = false;
        m_count = count;
        m_current = fs::path(path).filename().string();
        show();
    }
    // Tiles are listed once their picture is whole: every path listed names a tile that stays.
    void tileWritten(const std::string& path) override {
        m_output.add(path);
        if (m_output.error() != 0)
            throw base::Error(m_output.errorMessage());
        if (!std::exchange(m_pictureWrote, true))
            ++m_picturesCut;
        ++m_tiles;
        if (m_tiles % 16 == 0)
            show();
    }
    void tileLossless(const std::string&) override { ++m_lossless; }
    void tileSkipped(const std::string&) override { ++m_skipped; }
    // A signal, or a tile list that can no longer be written, ends the run like a cancel,
    // which --keep-going never passes over.
    bool cancelRequested() override {
        if (m_output.error() == 0 && m_output.readerGone())
            m_output.setError(EPIPE);
        return stopSignal != 0 || m_output.error() != 0;
    }
    bool pictureFailed(std::size_t, const std::string& path, const std::exception& error) override {
        if (m_output.error() != 0)
            return false;
        const std::string message = error.what();
        if (!passOver(message.find(path) != std::string::npos
                          ? message
                          : "Cannot cut \"" + path + "\": " + message))
            return false;
        ++m_failedPictures;
        return true;
    }

    // Reports a failure and says whether the run goes on past it (only with --keep-going).
    bool passOver(const std::string& message) {
        if (!m_keepGoing)
            return false;
        clearLine();
        std::cerr << "tessellor-split: " << message << '\n';
        ++m_failures;
        show();
        return true;
    }
    void finish() { clearLine(); }
    long long tiles() const { return m_tiles; }
    // Pictures that wrote a tile.
    std::size_t picturesCut() const { return m_picturesCut; }
    long long skipped() const { return m_skipped; }
    long long lossless() const { return m_lossless; }
    std::size_t failures() const { return m_failures; }
    std::size_t failedPictures() const { return m_failedPictures; }

private:
    void show() {
        if (!m_terminal || m_count == 0)
            return;
        std::cerr << "\r\x1b[K[" << split::groupedNumber(static_cast<long long>(m_pictures)) << "/"
                  << split::groupedNumber(static_cast<long long>(m_count)) << "] " << m_current
                  << ": " << counted(m_tiles, "tile", "tiles") << std::flush;
        m_shown = true;
    }
    void clearLine() {
        if (m_shown)
            std::cerr << "\r\x1b[K" << std::flush;
        m_shown = false;
    }

    RecordOutput& m_output;
    bool m_keepGoing;
    bool m_terminal;
    bool m_shown = false;
    std::size_t m_pictures = 0;
    std::size_t m_picturesCut = 0;
    bool m_pictureWrote = false;
    std::size_t m_count = 0;
    long long m_tiles = 0;
    long long m_skipped = 0;
    long long m_lossless = 0;
    std::size_t m_failures = 0;
    std::size_t m_failedPictures = 0;
    std::string m_current;
};

// Appends the pictures of one SOURCE: a file as given, a folder through `scan`. False when
// there is no such file.
bool addSource(const std::string& source, sources::FolderScan& scan,
               std::vector<std::string>& pictures) {
    std::error_code error;
    if (fs::is_directory(source, error)) {
        scan.collect(source, pictures);
    } else if (fs::exists(source, error)) {
        pictures.push_back(source);
    } else {
        return false;
    }
    return true;
}

// The first link on the way to `folder` that leads nowhere, with what it names.
std::optional<std::pair<std::string, std::string>> brokenLinkOn(const std::string& folder) {
    fs::path prefix;
    for (const fs::path& part : fs::path(folder)) {
        prefix /= part;
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) != 0)
            return std::nullopt;  // nothing further along exists either
        if (S_ISLNK(info.st_mode) && ::stat(prefix.c_str(), &info) != 0 && errno == ENOENT) {
            std::error_code error;
            return std::pair{prefix.string(), fs::read_symlink(prefix, error).string()};
        }
    }
    return std::nullopt;
}

void makeOutputFolder(const std::string& folder) {
    const std::string failure = "Cannot create the folder \"" + folder + "\"";
    if (const auto link = brokenLinkOn(folder)) {
        const std::string which =
            fs::path(link->first) == fs::path(folder) ? "it" : "\"" + link->first + "\"";
        throw base::Error(failure + ": " + which + " is a link to \"" + link->second +
                          "\", which does not exist");
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        throw base::Error(failure + (error ? ": " + error.message() : std::string()));
    }
}

// "Wrote N tiles from M pictures into DIR": what stays, whichever way the run ended.
void printSummary(const ConsoleProgress& progress, const std::string& folder) {
    const auto pictures = static_cast<long long>(progress.picturesCut());
    std::cerr << "Wrote " << counted(progress.tiles(), "tile", "tiles") << " from "
              << counted(pictures, "picture", "pictures") << " into " << folder;
    if (progress.lossless() != 0)
        std::cerr << "; " << split::losslessText(progress.lossless(), progress.tiles());
    if (progress.skipped() != 0) {
        std::cerr << "; " << counted(progress.skipped(), "tile was", "tiles were")
                  << " there already";
    }
    if (progress.failures() != 0) {
        std::cerr << "; "
                  << counted(static_cast<long long>(progress.failures()), "picture", "pictures")
                  << " failed";
    }
    std::cerr << '\n';
}

// Cuts the sources into the job's folder. The folder is made first so that the scan can leave
// it out: a second run must not cut the tiles of the first.
int cutSources(cli::Arguments& arguments, RecordOutput& output) {
    split::SplitJob& job = arguments.job;
    ConsoleProgress progress(output, arguments.keepGoing);
    try {
        const auto missing = [&](const std::string& source) {
            const std::string message = "Not a valid file: " + source;
            if (!progress.passOver(message))
                throw base::Error(message);
        };
        // Every source is looked at before the folder is made: a mistyped one leaves nothing.
        std::vector<std::string> present;
        for (const std::string& source : arguments.sources) {
            std::error_code error;
            if (fs::exists(source, error))
                present.push_back(source);
            else
                missing(source);
        }
        makeOutputFolder(job.folder);
        sources::FolderScan scan;
        scan.leaveOut(job.folder);
        for (const std::string& source : present) {
            if (!addSource(source, scan, job.sources))
                missing(source);
        }
        split::runSplit(
            job,
            [](const std::string& path, codecs::Orient orient) {
                return codecs::openPictureRows(path, orient);
            },
            progress);
        progress.finish();
    } catch (const split::SplitCancelled& stopped) {
        progress.finish();
        if (output.error()) {
            std::cerr << "tessellor-split: " << output.errorMessage() << '\n';
            printSummary(progress, job.folder);
            return kFailed;
        }
        std::cerr << "tessellor-split: stopped by "
                  << (stopSignal == SIGTERM ? "SIGTERM" : "SIGINT") << " while cutting "
                  << stopped.picture() << "; none of its tiles were kept\n";
        printSummary(progress, job.folder);
        return 128 + stopSignal;
    } catch (const std::exception& error) {
        progress.finish();
        std::cerr << "tessellor-split: " << (output.error() ? output.errorMessage() : error.what())
                  << '\n';
        printSummary(progress, job.folder);
        return kFailed;
    }
    printSummary(progress, job.folder);
    return progress.failures() == 0 ? 0 : kFailed;
}

// One record per picture: path, width and height from its header, tab separated. A source that
// cannot be read gets an error line and a failed exit status; the others are still listed.
int listSizes(const std::vector<std::string>& given, codecs::Orient orient, RecordOutput& output) {
    int status = 0;
    const auto fail = [&](const std::string& message) {
        std::cerr << "tessellor-split: " << message << '\n';
        status = kFailed;
    };
    sources::FolderScan scan;
    for (const std::string& source : given) {
        if (output.error())
            break;
        std::vector<std::string> pictures;
        if (!addSource(source, scan, pictures)) {
            fail("Not a valid file: " + source);
            continue;
        }
        for (const std::string& picture : pictures) {
            if (output.error())
                break;
            try {
                const codecs::PictureSize size = codecs::readPictureSize(picture, orient);
                // A picture whose name says another format than its content says which it is.
                const std::string_view found = codecs::formatOtherThanNamed(picture);
                output.add(picture + '\t' + std::to_string(size.width) + '\t' +
                           std::to_string(size.height) +
                           (found.empty() ? std::string() : '\t' + std::string(found)));
            } catch (const std::exception& error) {
                const std::string message = error.what();
                fail(message.find(picture) != std::string::npos
                         ? message
                         : "Cannot read picture \"" + picture + "\": " + message);
            }
        }
    }
    if (output.error()) {
        std::cerr << "tessellor-split: " << output.errorMessage() << '\n';
        return kFailed;
    }
    return status;
}

std::string versionText() {
    const auto block = platform::readVersionBlockFromFile("/proc/self/exe");
    const auto fixed = platform::queryFixedFileVersion(block);
    if (!fixed)
        return "unknown";
    return std::to_string(fixed->fileVersionMS >> 16) + "." +
           std::to_string(fixed->fileVersionMS & 0xFFFF) + "." +
           std::to_string(fixed->fileVersionLS >> 16) + "." +
           std::to_string(fixed->fileVersionLS & 0xFFFF);
}

}  // namespace

int main(int argc, char** argv) {
    keepStandardStreamsOpen();
    handleSignals();
    split::raiseOpenFileLimit();
    codecs::keepLargeBuffersOutOfTheHeap();
    cli::Arguments arguments;
    try {
        arguments = cli::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& error) {
        std::cerr << "tessellor-split: " << error.what() << "\n\n" << cli::usage();
        return kUsageError;
    }
    if (arguments.help) {
        std::cout << cli::usage();
        return 0;
    }
    if (arguments.version) {
        std::cout << "tessellor-split " << versionText() << '\n';
        return 0;
    }
    RecordOutput output(arguments.nulEnded ? '\0' : '\n');
    return arguments.info ? listSizes(arguments.sources, arguments.job.orient, output)
                          : cutSources(arguments, output);
}
