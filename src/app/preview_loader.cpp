/*
 * Runs preview reads on one worker thread and passes their results back through a queue. request()
 * stores the newest request and wakes run(), which calls the read function; each copy it delivers
 * goes through hand() into m_results, and resultReady() tells the receiver to call take(). A
 * serial number ties results to their request: once m_current differs, the running read is told to
 * stop and its results are dropped. m_mutex guards the state shared between the threads.
 */
#include "app/preview_loader.h"

#include <exception>
#include <utility>

#include "sources/preview_read.h"

namespace tessellor::app {

PreviewLoader::PreviewLoader(QObject* parent)
    : QObject(parent), m_read(&PreviewLoader::readPreview), m_thread([this] { run(); }) {}

PreviewLoader::~PreviewLoader() {
    {
        // The lock has to be released before join(): the worker needs it to see m_quit, both in
        // its wait and through wanted().
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        m_current = 0;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PreviewLoader::readPreview(const Request& request, const Deliver& deliver,
                                const std::function<bool()>& stop) {
    // The file's own thumbnail is shown while the picture is read: a HEIC takes seconds. One
    // that cannot be read only leaves the wait without it; the picture tells its own errors.
    std::optional<sources::ReducedPicture> thumbnail;
    try {
        thumbnail = sources::readThumbnailPicture(request.file, request.orient);
    } catch (const std::exception&) {
        thumbnail.reset();
    }
    if (thumbnail) {
        deliver(std::move(*thumbnail), Stage::Rough);
        // The thumbnail may have been superseded meanwhile, so this check spares the start of a
        // full read.
        if (stop())
            return;
    }
    sources::EarlyCopies early;
    early.sharp = [&](sources::ReducedPicture sharp) { deliver(std::move(sharp), Stage::Sharp); };
    // A thumbnail shows more than the top of the picture would.
    if (!thumbnail)
        early.partial = [&](sources::ReducedPicture partial) {
            deliver(std::move(partial), Stage::Rough);
        };
    // An exception from here is left to run(), which turns it into a Whole result carrying the
    // failure.
    deliver(sources::readPreviewPicture(request.file, request.orient, request.box.width(),
                                        request.box.height(), early, stop),
            Stage::Whole);
}

void PreviewLoader::setRead(Read read) {
    const std::lock_guard lock(m_mutex);
    m_read = std::move(read);
}

std::uint64_t PreviewLoader::request(const std::filesystem::path& file, codecs::Orient orient,
                                     QSize box) {
    std::uint64_t serial = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Serials start at 1, which leaves 0 free to mean no request. If 5 is being read and 6
        // waits when 7 arrives, 6 is overwritten unread and 5 sees its stop turn true.
        serial = ++m_serial;
        m_current = serial;
        m_waiting = Request{serial, file, orient, box};
        m_results.clear();
    }
    m_wake.notify_all();
    return serial;
}

void PreviewLoader::cancel() {
    const std::lock_guard lock(m_mutex);
    m_current = 0;
    m_waiting.reset();
    m_results.clear();
}

std::uint64_t PreviewLoader::current() const {
    const std::lock_guard lock(m_mutex);
    return m_current;
}

// Can return nothing even after resultReady(), as a request() or cancel() in between empties the
// queue.
std::optional<PreviewLoader::Result> PreviewLoader::take() {
    const std::lock_guard lock(m_mutex);
    while (!m_results.empty()) {
        Result result = std::move(m_results.front());
        m_results.pop_front();
        if (result.serial == m_current)
            return result;
    }
    return std::nullopt;
}

// Takes m_mutex, which is not recursive, so it must not be called with the lock held.
bool PreviewLoader::wanted(std::uint64_t serial) const {
    const std::lock_guard lock(m_mutex);
    return serial == m_current && !m_quit;
}

void PreviewLoader::hand(Result result) {
    {
        const std::lock_guard lock(m_mutex);
        if (result.serial != m_current || m_quit)
            return;
        m_results.push_back(std::move(result));
    }
    // Emitted after the lock is released: a directly connected slot that calls take() would
    // otherwise deadlock.
    emit resultReady();
}

void PreviewLoader::run() {
    for (;;) {
        Request request;
        Read read;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_waiting; });
            if (m_quit)
                return;
            request = std::move(*m_waiting);
            m_waiting.reset();
            // Copied under the lock, so setRead() during a read does not touch the function in
            // use.
            read = m_read;
        }
        const auto stop = [this, serial = request.serial] { return !wanted(serial); };
        const auto resultOf = [&request] {
            Result result;
            result.serial = request.serial;
            result.file = request.file;
            result.orient = request.orient;
            return result;
        };
        // No exception may leave the thread's function, as that would end the program.
        try {
            read(
                request,
                [&](sources::ReducedPicture picture, Stage stage) {
                    Result result = resultOf();
                    result.picture = std::move(picture);
                    result.stage = stage;
                    hand(std::move(result));
                },
                stop);
        } catch (const sources::ReadStopped&) {
            // Superseded: nothing of it is wanted.
        } catch (...) {
            Result result = resultOf();
            result.stage = Stage::Whole;
            result.failure = std::current_exception();
            hand(std::move(result));
        }
    }
}

}  // namespace tessellor::app
