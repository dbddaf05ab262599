// tessellor-split: the splits of the main window, for scripts and batches.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/cli_arguments.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "platform/version_resource.h"
#include "sources/folder_scan.h"
#include "split/split_run.h"

namespace {

using namespace tessellor;
namespace fs = std::filesystem;

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

class ConsoleProgress : public split::SplitProgress {
public:
    ConsoleProgress() : m_terminal(::isatty(STDERR_FILENO) == 1) {}

    void pictureStarted(std::size_t index, std::size_t count, const std::string& path) override {
        m_pictures = index + 1;
        m_count = count;
        m_current = fs::path(path).filename().string();
        show();
    }
    void tileWritten(const std::string& path) override {
        std::cout << path << '\n';
        ++m_tiles;
        if (m_tiles % 16 == 0)
            show();
    }
    void finish() {
        if (m_terminal && m_shown)
            std::cerr << '\n';
    }
    long long tiles() const { return m_tiles; }
    std::size_t pictures() const { return m_pictures; }

private:
    void show() {
        if (!m_terminal)
            return;
        std::cerr << "\r\x1b[K[" << m_pictures << "/" << m_count << "] " << m_current << ": "
                  << m_tiles << " tiles" << std::flush;
        m_shown = true;
    }

    bool m_terminal;
    bool m_shown = false;
    std::size_t m_pictures = 0;
    std::size_t m_count = 0;
    long long m_tiles = 0;
    std::string m_current;
};

std::vector<std::string> expandSources(const std::vector<std::string>& given) {
    std::vector<std::string> pictures;
    for (const std::string& source : given) {
        std::error_code error;
        if (fs::is_directory(source, error)) {
            sources::CollectImageFiles(source, pictures);
        } else if (fs::exists(source, error)) {
            pictures.push_back(source);
        } else {
            throw codecs::Error("Not a valid file: " + source);
        }
    }
    return pictures;
}

// One line per picture: path, width and height from its header. A source that cannot be read
// gets an error line and a failed exit status; the others are still listed.
int listSizes(const std::vector<std::string>& given) {
    int status = 0;
    const auto fail = [&](const std::string& message) {
        std::cout.flush();
        std::cerr << "tessellor-split: " << message << '\n';
        status = kFailed;
    };
    for (const std::string& source : given) {
        std::vector<std::string> pictures;
        try {
            pictures = expandSources({source});
        } catch (const std::exception& error) {
            fail(error.what());
            continue;
        }
        for (const std::string& picture : pictures) {
            try {
                const codecs::PictureSize size = codecs::readPictureSize(picture);
                std::cout << picture << '\t' << size.width << '\t' << size.height << '\n';
            } catch (const std::exception& error) {
                const std::string message = error.what();
                fail(message.find(picture) != std::string::npos
                         ? message
                         : "Cannot read picture \"" + picture + "\": " + message);
            }
        }
    }
    std::cout.flush();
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
    std::ios::sync_with_stdio(false);
    cli::Arguments arguments;
    try {
        arguments = cli::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& error) {
        std::cerr << "tessellor-split: " << error.what() << "\n\n" << cli::kUsage;
        return kUsageError;
    }
    if (arguments.help) {
        std::cout << cli::kUsage;
        return 0;
    }
    if (arguments.version) {
        std::cout << "tessellor-split " << versionText() << '\n';
        return 0;
    }

    if (arguments.info) {
        return listSizes(arguments.sources);
    }

    ConsoleProgress progress;
    try {
        arguments.job.sources = expandSources(arguments.sources);
        std::error_code error;
        fs::create_directories(arguments.job.folder, error);
        if (error || !fs::is_directory(arguments.job.folder)) {
            throw codecs::Error("Cannot create the folder \"" + arguments.job.folder + "\"" +
                                (error ? ": " + error.message() : std::string()));
        }
        split::runSplit(
            arguments.job, [](const std::string& path) { return codecs::openPictureRows(path); },
            progress);
    } catch (const std::exception& error) {
        std::cout.flush();
        progress.finish();
        std::cerr << "tessellor-split: " << error.what() << '\n';
        return kFailed;
    }
    std::cout.flush();
    progress.finish();
    std::cerr << "Wrote " << progress.tiles() << (progress.tiles() == 1 ? " tile" : " tiles")
              << " from " << arguments.job.sources.size()
              << (arguments.job.sources.size() == 1 ? " picture" : " pictures") << " into "
              << arguments.job.folder << '\n';
    return 0;
}
