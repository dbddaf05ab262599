#include "split/split_run.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "split/tile_encoder_pool.h"
#include "split/tile_output.h"
#include "split/tile_plan.h"
#include "split/tile_stream.h"

namespace tessellor::split {

namespace {

struct SourceNames {
    std::string baseName;
    std::string extension;
};

// Writes the tiles of one picture in order, each named when it is written. With a pool the
// tiles are encoded ahead on its threads; every file operation stays on this thread.
class TileWriter {
public:
    TileWriter(const SplitJob& job, SplitProgress& progress, TileEncoderPool* pool,
               const std::string& source)
        : m_job(job),
          m_progress(progress),
          m_pool(pool),
          m_names{BaseName(source),
                  job.outputExtension ? *job.outputExtension : OutputExtension(source)} {}

    // Writes `count` tiles; tile i is `rect(i)` of the picture and carries `number(i)`.
    template <typename Rect, typename Number>
    void writeAll(const codecs::Raster& picture, std::int64_t count, std::int64_t tileCount,
                  const Rect& rect, const Number& number) {
        const codecs::RasterView view = picture.view();
        const auto tileView = [view, &rect](std::int64_t i) {
            const TileRect r = rect(i);
            return view.sub(r.left, r.top, r.width(), r.height());
        };
        if (!m_pool || count <= 1) {
            for (std::int64_t i = 0; i < count; ++i) {
                const std::string path = plannedPath(number(i), tileCount);
                finishTile(SaveTileToFile(tileView(i), path, m_names.extension));
            }
            return;
        }
        // The pool's threads must be done with the picture before it goes, also on errors.
        struct Finish {
            TileEncoderPool& pool;
            ~Finish() { pool.finish(); }
        } finish{*m_pool};
        m_pool->start(tileView, m_names.extension, count);
        for (std::int64_t i = 0; i < count; ++i) {
            const EncodedTile tile = m_pool->takeNext();
            finishTile(SaveEncodedTileToFile(tile, plannedPath(number(i), tileCount)));
        }
    }

    // Writes a tile encoded ahead that carries `number`.
    void writeEncoded(const EncodedTile& tile, std::int64_t number, std::int64_t tileCount) {
        finishTile(SaveEncodedTileToFile(tile, plannedPath(number, tileCount)));
    }

private:
    std::string plannedPath(std::int64_t number, std::int64_t count) const {
        return UniqueFileName(TileFileName(m_job.folder, m_names.baseName, m_names.extension,
                                           static_cast<int>(number), static_cast<int>(count),
                                           m_job.numberPadding));
    }

    void finishTile(const std::string& written) {
        m_progress.tileWritten(written);
        if (m_progress.cancelRequested())
            throw SplitCancelled();
    }

    const SplitJob& m_job;
    SplitProgress& m_progress;
    TileEncoderPool* m_pool;
    SourceNames m_names;
};

// Tiles of a picture held in memory until it has decoded completely: up to this many the
// picture streams; a picture of more tiles is decoded whole first and its tiles written as
// they are encoded, so that thousands of small files never wait in memory at once.
constexpr std::int64_t kMaxStreamedTiles = 1024;
// A streamed picture of at most this many pixels may finish its tiles while the next picture
// decodes; the tiles of a larger one are written before the next is opened.
constexpr std::int64_t kMaxOverlappedPixels = 8'000'000;

// Runs the split with whatever threads the job allows; the encoders are made when first needed.
// Work on a picture may begin while the tiles of the one before are still being written, but
// what is reported and written, and the error a run ends with, come in the order of a run that
// takes one picture at a time.
class Splitter {
public:
    Splitter(const SplitJob& job, const PictureOpener& open, SplitProgress& progress)
        : m_job(job),
          m_open(open),
          m_progress(progress),
          m_threads(job.encodeThreads != 0 ? job.encodeThreads
                                           : std::max(1u, std::thread::hardware_concurrency())) {}

    void run() {
        for (std::size_t i = 0; i < m_job.sources.size(); ++i) {
            cut(i);
        }
        writeUnwritten(true);
    }

private:
    // A streamed picture whose tiles are not all written yet.
    struct Unwritten {
        std::unique_ptr<TileStream::Picture> tiles;
        TileWriter writer;
        TilePlan plan;
        std::int64_t next = 0;
    };

    void cut(std::size_t index) {
        const std::string& source = m_job.sources[index];
        const bool behind = m_unwritten != nullptr;
        if (!behind) {
            reportStart(index);
        }
        std::unique_ptr<codecs::PictureRows> picture;
        std::unique_ptr<TileStream::Picture> streamed;
        TilePlan plan;
        try {
            picture = m_open(source);
            plan = planTiles(m_job, source, picture->width(), picture->height());
            streamed = stream(source, *picture, plan);
        } catch (...) {
            if (!m_unwrittenFailed) {
                catchUp(index, behind);  // an earlier picture's error comes first
            }
            throw;
        }
        catchUp(index, behind);
        if (streamed) {
            m_unwritten.reset(new Unwritten{std::move(streamed),
                                            TileWriter(m_job, m_progress, nullptr, source),
                                            std::move(plan)});
            const std::int64_t pixels = std::int64_t{picture->width()} * picture->height();
            if (pixels > kMaxOverlappedPixels) {
                writeUnwritten(true);
            }
            return;
        }
        const codecs::Raster raster = codecs::readAllRows(*picture);
        if (!plan.error.empty()) {
            throw codecs::Error(plan.error);
        }
        if (m_threads > 1 && !m_pool) {
            m_pool.emplace(m_threads);
        }
        TileWriter writer(m_job, m_progress, m_threads > 1 ? &*m_pool : nullptr, source);
        writer.writeAll(raster, plan.count, plan.numbering, plan.rect, plan.number);
    }

    // Reads the picture and encodes its tiles as it decodes; null when they do not suit
    // streaming, the picture then unread.
    std::unique_ptr<TileStream::Picture> stream(const std::string& source,
                                                codecs::PictureRows& picture,
                                                const TilePlan& plan) {
        if (m_threads < 2 || !plan.error.empty() || plan.count > kMaxStreamedTiles) {
            return nullptr;
        }
        std::vector<TileRect> tiles;
        tiles.reserve(static_cast<std::size_t>(plan.count));
        for (std::int64_t i = 0; i < plan.count; ++i) {
            tiles.push_back(plan.rect(i));
        }
        if (!TileStream::fitsRows(tiles, plan.columns, picture.width(), picture.height())) {
            return nullptr;
        }
        if (!m_stream) {
            m_stream.emplace(m_threads);
        }
        const std::string extension =
            m_job.outputExtension ? *m_job.outputExtension : OutputExtension(source);
        return m_stream->encode(picture, tiles, plan.columns, extension,
                                [this] { writeUnwritten(false); });
    }

    // Writes the earlier picture's tiles that are left and reports this one as started.
    void catchUp(std::size_t index, bool behind) {
        writeUnwritten(true);
        if (behind) {
            reportStart(index);
        }
    }

    void reportStart(std::size_t index) {
        m_progress.pictureStarted(index, m_job.sources.size(), m_job.sources[index]);
    }

    // Writes the unwritten tiles in order: all of them, or those encoded already.
    void writeUnwritten(bool all) {
        if (!m_unwritten) {
            return;
        }
        Unwritten& unwritten = *m_unwritten;
        try {
            while (unwritten.next < unwritten.plan.count &&
                   (all || unwritten.tiles->ready(static_cast<std::size_t>(unwritten.next)))) {
                const std::int64_t i = unwritten.next++;
                unwritten.writer.writeEncoded(unwritten.tiles->take(static_cast<std::size_t>(i)),
                                              unwritten.plan.number(i), unwritten.plan.numbering);
            }
        } catch (...) {
            m_unwrittenFailed = true;
            throw;
        }
        if (unwritten.next == unwritten.plan.count) {
            m_unwritten.reset();
        }
    }

    const SplitJob& m_job;
    const PictureOpener& m_open;
    SplitProgress& m_progress;
    unsigned m_threads;
    std::optional<TileEncoderPool> m_pool;
    std::optional<TileStream> m_stream;  // outlives the pictures below
    std::unique_ptr<Unwritten> m_unwritten;
    bool m_unwrittenFailed = false;  // the run ends with an error of the unwritten tiles
};

}  // namespace

void runSplit(const SplitJob& job, const PictureOpener& open, SplitProgress& progress) {
    Splitter(job, open, progress).run();
}

std::string completionMessage(const std::string& folder) {
    return "Process completed!\r\rFile Location: " + folder;
}

}  // namespace tessellor::split
