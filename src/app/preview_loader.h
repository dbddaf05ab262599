#pragma once

#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "codecs/picture_rows.h"
#include "sources/reduced_picture.h"

namespace tessellor::app {

// Reads pictures for the preview on a thread of its own, one at a time, the newest request
// first: a request supersedes any older one, whose read is stopped within a few rows and whose
// results are never handed out. Destroying it stops the read and joins the thread.
//
// As with SplitWorker, the signal carries no value: results are taken with take(), under a lock
// that ThreadSanitizer can see.
class PreviewLoader : public QObject {
    Q_OBJECT

public:
    // How far a copy handed out goes.
    enum class Stage {
        Rough,  // a thumbnail, or the picture as far as it is read: the preview stays busy
        Sharp,  // the whole picture, sharp at the preview's size; the copy follows
        Whole,  // the copy kept between redraws, or the error that ended the read; the last
    };
    // A picture to read, for a preview of `box` device pixels (empty: unknown).
    struct Request {
        std::uint64_t serial = 0;
        std::filesystem::path file;
        codecs::Orient orient = codecs::Orient::Upright;
        QSize box;
    };
    // One picture read for a request.
    struct Result {
        std::uint64_t serial = 0;
        std::filesystem::path file;
        codecs::Orient orient = codecs::Orient::Upright;
        std::optional<sources::ReducedPicture> picture;
        Stage stage = Stage::Rough;
        std::exception_ptr failure;  // when the read failed; Whole then
    };
    using Deliver = std::function<void(sources::ReducedPicture picture, Stage stage)>;
    // Reads a picture for the preview, handing out what it has with `deliver`; `stop` says when
    // the read is no longer wanted (it may then throw sources::ReadStopped).
    using Read = std::function<void(const Request& request, const Deliver& deliver,
                                    const std::function<bool()>& stop)>;

    explicit PreviewLoader(QObject* parent = nullptr);
    ~PreviewLoader() override;

    // The file's thumbnail where it keeps one; else, where the picture can be decoded smaller
    // and still cover the box, that first, or the copy as far as it is read while a slow read
    // goes on; then the copy readReducedPicture makes.
    static void readPreview(const Request& request, const Deliver& deliver,
                            const std::function<bool()>& stop);
    // Reads with `read` from the next request on (tests hold the thread with it).
    void setRead(Read read);

    // Asks for `file` to be read for a preview of `box`; returns the request's serial number,
    // which its results carry.
    std::uint64_t request(const std::filesystem::path& file, codecs::Orient orient, QSize box = {});
    // Drops the request that is waiting or being read, if any: nothing of it is handed out.
    void cancel();
    // The serial of the newest request, or 0 when it was cancelled.
    std::uint64_t current() const;
    // The next result of the newest request, in the order they were read; older requests' are
    // dropped.
    std::optional<Result> take();

signals:
    // A result is waiting for take(). Emitted on the loader's thread.
    void resultReady();

private:
    void run();
    bool wanted(std::uint64_t serial) const;
    void hand(Result result);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Read m_read;
    std::optional<Request> m_waiting;
    std::deque<Result> m_results;
    std::uint64_t m_serial = 0;   // of the newest request
    std::uint64_t m_current = 0;  // the one whose results are wanted; 0: none
    bool m_quit = false;
    std::thread m_thread;  // last: started once everything it uses is made
};

}  // namespace tessellor::app
