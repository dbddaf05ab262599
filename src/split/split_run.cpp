#include "split/split_run.h"

#include <algorithm>
#include <thread>

#include "codecs/codec_table.h"
#include "split/tile_engine.h"
#include "split/tile_manifest.h"
#include "split/tile_name.h"
#include "split/tile_output.h"
#include "split/tile_plan.h"
#include "split/tile_readout.h"

namespace tessellor::split {

namespace {

unsigned threadsFor(const SplitJob& job) {
    return job.encodeThreads != 0 ? job.encodeThreads
                                  : std::max(1u, std::thread::hardware_concurrency());
}

// White, and clear where the format has alpha: what pads a tile past the picture's edge.
std::vector<std::uint8_t> padPixelFor(codecs::PixelFormat format) {
    std::vector<std::uint8_t> pixel(format.bytesPerPixel(), 0xFF);
    if (format.alpha()) {
        std::fill(pixel.end() - format.bytesPerSample(), pixel.end(), 0);
    }
    return pixel;
}

// Cuts one picture: every row is read and every tile encoded before the first tile is named,
// then the tiles are named in order, each under the first free name at that moment.
void cutPicture(TileEngine& engine, const SplitJob& job, const PictureOpener& open,
                const std::string& source, TileManifest* manifest, SplitProgress& progress) {
    std::unique_ptr<codecs::PictureRows> picture = open(source, job.orient);
    const int width = picture->width();
    const int height = picture->height();
    const TilePlan plan = planTiles(job, source, width, height);

    TileNameFields fields;
    fields.base = BaseName(source);
    fields.extension = job.outputExtension ? *job.outputExtension : OutputExtension(source);
    fields.numbering = plan.numbering;
    fields.padded = job.numberPadding;
    fields.rows = plan.rows();
    fields.columns = plan.columns;
    const codecs::Codec& codec = codecs::tileCodecFor(fields.extension);
    const codecs::PixelFormat format =
        job.keepDetails ? codec.tileFormat(picture->format()) : codecs::PixelFormat::rgb8();
    picture = codecs::convertRows(std::move(picture), format);
    // A poster's tiles say the resolution that prints each on its sheet, plain or not.
    std::optional<codecs::PictureMetadata> metadata;
    if (job.keepDetails)
        metadata = picture->metadata();
    if (plan.tileResolution) {
        if (!metadata)
            metadata.emplace();
        metadata->resolution = codecs::Resolution{*plan.tileResolution, *plan.tileResolution};
    }
    const auto tileName = [&](std::int64_t i) {
        TileNameFields tile = fields;
        const TileRect rect = plan.rect(i);
        tile.number = plan.number(i);
        tile.row = static_cast<int>(i / plan.columns) + 1;
        tile.column = static_cast<int>(i % plan.columns) + 1;
        tile.x = rect.left;
        tile.y = rect.top;
        return inFolder(job.folder, expandNamePattern(job.namePattern, tile));
    };
    TileEngine::Plan tiles;
    tiles.columns = plan.columns;
    tiles.codec = &codec;
    tiles.encoderOptions = job.encoderOptions;
    tiles.encoderOptions.lossless = picture->metadata().lossless;
    tiles.metadata = metadata ? &*metadata : nullptr;
    tiles.folder = job.folder;
    tiles.plannedPath = [&](std::size_t i) { return tileName(static_cast<std::int64_t>(i)); };
    tiles.padPixel = padPixelFor(format);
    const TileRect kept = keptArea(job, width, height);
    tiles.padX = kept.right;
    tiles.padY = kept.bottom;
    if (plan.error.empty()) {
        tiles.tiles.reserve(static_cast<std::size_t>(plan.count));
        for (std::int64_t i = 0; i < plan.count; ++i) {
            tiles.tiles.push_back(plan.rect(i));
        }
    }
    // A picture whose tiles cannot be made is still read through: its own damage comes first.
    EncodedTiles encoded = engine.encode(*picture, tiles);
    if (!plan.error.empty()) {
        throw base::Error(plan.error);
    }
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const std::string planned = tileName(static_cast<std::int64_t>(i));
        // Any other name than the planned one is a " (k)" name: the planned one was taken.
        const std::string path = encoded.publish(i, UniqueFileName(planned));
        if (manifest) {
            const TileRect rect = insidePicture(tiles.tiles[i], std::min(width, kept.right),
                                                std::min(height, kept.bottom));
            manifest->add({source, path, rect.left, rect.top, rect.width(), rect.height(),
                           static_cast<int>(i / static_cast<std::size_t>(plan.columns)) + 1,
                           static_cast<int>(i % static_cast<std::size_t>(plan.columns)) + 1});
        }
        if (path != planned)
            progress.tileRenamed(planned, path);
        progress.tileWritten(path);
        if (progress.cancelRequested()) {
            throw SplitCancelled();
        }
    }
}

}  // namespace

void runSplit(const SplitJob& job, const PictureOpener& open, SplitProgress& progress) {
    if (const std::string error = namePatternError(job.namePattern); !error.empty())
        throw base::Error(error);
    std::optional<TileManifest> manifest;
    if (job.manifestPath)
        manifest.emplace(*job.manifestPath);
    TileEngine engine(threadsFor(job));
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
        progress.pictureStarted(i, job.sources.size(), job.sources[i]);
        try {
            cutPicture(engine, job, open, job.sources[i], manifest ? &*manifest : nullptr,
                       progress);
        } catch (const SplitCancelled&) {
            throw;
        } catch (const std::exception& error) {
            if (!progress.pictureFailed(i, job.sources[i], error))
                throw;
        }
    }
}

std::string completionMessage(const std::string& folder, long long tiles, long long renamed) {
    std::string text = "Process completed!\r\rFile Location: " + folder +
                       "\r\rTiles written: " + groupedNumber(tiles);
    if (renamed > 0)
        text += " (" + groupedNumber(renamed) + " under a \" (k)\" name, as the name was taken)";
    return text;
}

std::string stoppedMessage(const std::string& folder, long long tiles) {
    return "Stopped after " + groupedNumber(tiles) + (tiles == 1 ? " tile." : " tiles.") +
           "\r\rFile Location: " + folder;
}

}  // namespace tessellor::split
