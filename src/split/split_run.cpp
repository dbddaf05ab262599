#include "split/split_run.h"

#include <algorithm>
#include <functional>
#include <new>
#include <thread>

#include "codecs/codec_table.h"
#include "codecs/output_file.h"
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

// Which of the `count` tiles named by `tileName` a run leaves out, their names being taken;
// none unless the job says to skip existing tiles.
std::vector<bool> tilesToSkip(const SplitJob& job, std::int64_t count,
                              const std::function<std::string(std::int64_t)>& tileName) {
    std::vector<bool> skip;
    if (job.existing != ExistingTiles::skip)
        return skip;
    skip.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        skip.push_back(nameTaken(tileName(i)));
    return skip;
}

// Cuts one picture: every row is read and every tile encoded before the first tile is named,
// then the tiles are named in order, each under the first free name at that moment.
void cutPicture(TileEngine& engine, const SplitJob& job, const PictureOpener& open,
                const std::string& source, TileManifest* manifest, SplitProgress& progress) {
    std::unique_ptr<codecs::PictureRows> picture = open(source, job.orient);
    const int width = picture->width();
    const int height = picture->height();
    const std::optional<codecs::CutGrid> grid = losslessGrid(job, source);
    const TilePlan plan =
        planTiles(job, source, width, height,
                  grid ? BlockSize{grid->width, grid->height, grid->x, grid->y} : BlockSize{});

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
    const TileRect kept = keptArea(job, width, height);
    // The manifest's line for tile i under `path`.
    const auto rowOf = [&](std::size_t i, const std::string& path) {
        const TileRect rect =
            insidePicture(plan.rect(static_cast<std::int64_t>(i)), std::min(width, kept.right),
                          std::min(height, kept.bottom));
        return ManifestRow{source,
                           path,
                           rect.left,
                           rect.top,
                           rect.width(),
                           rect.height(),
                           static_cast<int>(i / static_cast<std::size_t>(plan.columns)) + 1,
                           static_cast<int>(i % static_cast<std::size_t>(plan.columns)) + 1};
    };
    // A tile left as it was is the job's tile: listed if a run killed before listing it left it
    // out.
    const auto leaveAsItIs = [&](std::size_t i, const std::string& planned) {
        if (manifest) {
            const ManifestRow row = rowOf(i, planned);
            if (!manifest->lists(row)) {
                manifest->reserve(manifestLine(row).size());
                manifest->add(row);
            }
        }
        progress.tileSkipped(planned);
    };
    // A picture that a run before finished is not decoded again.
    const std::vector<bool> skip = tilesToSkip(job, plan.error.empty() ? plan.count : 0, tileName);
    if (!skip.empty() && std::all_of(skip.begin(), skip.end(), [](bool taken) { return taken; })) {
        for (std::size_t i = 0; i < skip.size(); ++i)
            leaveAsItIs(i, tileName(static_cast<std::int64_t>(i)));
        if (progress.cancelRequested())
            throw SplitCancelled();
        return;
    }
    TileEngine::Plan tiles;
    tiles.columns = plan.columns;
    tiles.codec = &codec;
    tiles.encoderOptions = job.encoderOptions;
    tiles.encoderOptions.lossless = picture->metadata().lossless;
    tiles.metadata = metadata ? &*metadata : nullptr;
    tiles.folder = job.folder;
    tiles.plannedPath = [&](std::size_t i) { return tileName(static_cast<std::int64_t>(i)); };
    tiles.padPixel = padPixelFor(format);
    tiles.cancelled = [&progress] { return progress.cancelRequested(); };
    tiles.padX = kept.right;
    tiles.padY = kept.bottom;
    if (job.keepDetails) {
        tiles.sourceCodec = codecs::codecForExtension(OutputExtension(source));
        tiles.sourceInput = [&source] { return codecs::PictureInput::fromFile(source); };
        tiles.orient = job.orient;
    }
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
        // Taken before or since: left as it is, this tile's file going without a name.
        if (!skip.empty() && (skip[i] || nameTaken(planned))) {
            leaveAsItIs(i, planned);
            continue;
        }
        encoded.check(i, planned);
        // The tile is listed before it takes its name, so that whatever stops the run, a tile
        // that has a name is listed. Only another program taking the name in between leaves a
        // line on standard output without its tile.
        for (std::string path = UniqueFileName(planned);; path = freeNameAfter(path)) {
            refuseFolder(path);
            const ManifestRow row = rowOf(i, path);
            // A continued manifest may list it already: a run killed before naming it.
            const bool listing = manifest && !manifest->lists(row);
            if (listing)
                manifest->reserve(manifestLine(row).size());
            if (path != planned)
                progress.tileRenamed(planned, path);
            if (encoded.lossless(i))
                progress.tileLossless(path);
            progress.tileWritten(path);
            if (listing)
                manifest->add(row);
            bool named = false;
            try {
                named = encoded.publishAs(i, path);
            } catch (...) {
                if (listing)
                    manifest->takeBack();
                throw;
            }
            if (named)
                break;
            if (listing)
                manifest->takeBack();
            // Taken meanwhile: under skip, that file stands for the tile.
            if (job.existing == ExistingTiles::skip && path == planned) {
                leaveAsItIs(i, planned);
                break;
            }
        }
    }
}

}  // namespace

void runSplit(const SplitJob& job, const PictureOpener& open, SplitProgress& progress) {
    if (const std::string error = namePatternError(job.namePattern); !error.empty())
        throw base::Error(error);
    // Where the filesystem lacks O_TMPFILE, a killed run left its tiles' hidden files behind.
    codecs::removeAbandonedHiddenFiles(job.folder);
    std::optional<TileManifest> manifest;
    if (job.manifestPath)
        manifest.emplace(*job.manifestPath, job.existing == ExistingTiles::skip);
    TileEngine engine(threadsFor(job));
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
        progress.pictureStarted(i, job.sources.size(), job.sources[i]);
        const std::string& source = job.sources[i];
        try {
            if (progress.cancelRequested())
                throw SplitCancelled();
            cutPicture(engine, job, open, source, manifest ? &*manifest : nullptr, progress);
        } catch (const SplitCancelled&) {
            throw SplitCancelled(source);
        } catch (const std::bad_alloc&) {
            const base::Error error("Not enough memory to cut \"" + source + "\".");
            if (!progress.pictureFailed(i, source, error))
                throw error;
        } catch (const std::exception& error) {
            if (!progress.pictureFailed(i, source, error))
                throw;
        }
    }
}

std::optional<codecs::CutGrid> losslessGrid(const SplitJob& job, const std::string& source) {
    if (!job.keepDetails)
        return std::nullopt;
    const codecs::Codec& codec =
        codecs::tileCodecFor(job.outputExtension ? *job.outputExtension : OutputExtension(source));
    if (codecs::codecForExtension(OutputExtension(source)) != &codec || !codec.readCutGrid)
        return std::nullopt;
    std::optional<codecs::CutGrid> grid;
    try {
        grid = codec.readCutGrid(codecs::PictureInput::fromFile(source), job.orient);
    } catch (const base::Error&) {
        return std::nullopt;  // reading the picture will tell
    }
    if (!grid || !TileEngine::holdsSource(grid->sourceBytes))
        return std::nullopt;
    return grid;
}

std::string losslessText(long long lossless, long long tiles) {
    if (lossless <= 0)
        return std::string();
    if (lossless >= tiles)
        return groupedNumber(tiles) + (tiles == 1 ? " tile" : " tiles") + " cut without loss";
    return groupedNumber(lossless) + " of " + groupedNumber(tiles) + " tiles cut without loss";
}

std::string completionMessage(const std::string& folder, long long tiles, long long renamed,
                              long long skipped, long long lossless) {
    std::string text = "Process completed!\r\rFile Location: " + folder +
                       "\r\rTiles written: " + groupedNumber(tiles);
    if (renamed > 0)
        text += " (" + groupedNumber(renamed) + " under a \" (k)\" name, as the name was taken)";
    if (lossless > 0)
        text += "\r\r" + losslessText(lossless, tiles);
    if (skipped > 0)
        text += "\r\rTiles already there, left as they were: " + groupedNumber(skipped);
    return text;
}

}  // namespace tessellor::split
