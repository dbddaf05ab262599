#include "split/split_run.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>
#include <unordered_map>

#include "codecs/codec_table.h"
#include "codecs/decode_support.h"
#include "codecs/output_file.h"
#include "split/naming_lock.h"
#include "split/split_cancelled.h"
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

// What became of a tile of a picture being named.
struct TileOutcome {
    enum Kind : std::uint8_t { left, named } kind = left;  // left: a file there stands for it
    codecs::FileIdentity file;                             // what took its name
};

// Names the encoded tiles in order: each under its planned name or, unless the job skips
// existing tiles, the first free " (k)" name; a tile whose name is taken is left as it is under
// skip. Throws whatever stops it, having recorded in `outcomes` every name it gave.
template <class TileName, class RowOf, class LeaveAsItIs>
void nameTiles(EncodedTiles& encoded, std::vector<TileOutcome>& outcomes,
               std::unordered_map<std::size_t, std::string>& renamed, const SplitJob& job,
               const TileName& tileName, const RowOf& rowOf, TileManifest* manifest,
               const std::function<bool()>& cancelled, const LeaveAsItIs& leaveAsItIs) {
    const bool skipping = job.existing == ExistingTiles::skip;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (cancelled())
            throw SplitCancelled();
        const std::string planned = tileName(static_cast<std::int64_t>(i));
        if (skipping && nameTaken(planned)) {
            leaveAsItIs(i, planned);
            continue;
        }
        encoded.check(i, planned);
        // The tile is listed before it takes its name, so that whatever stops the run, a tile
        // that has a name is listed.
        for (std::string path = skipping ? planned : UniqueFileName(planned);;
             path = freeNameAfter(path)) {
            refuseFolder(path);
            const ManifestRow row = rowOf(i, path);
            // A continued manifest may list it already: a run killed before naming it.
            const bool listing = manifest && !manifest->lists(row);
            if (listing) {
                manifest->reserve(manifestLine(row).size());
                manifest->add(row);
            }
            std::optional<codecs::FileIdentity> named;
            try {
                named = encoded.publishAs(i, path);
            } catch (...) {
                if (listing)
                    manifest->takeBack();
                throw;
            }
            if (named) {
                outcomes[i] = {TileOutcome::named, *named};
                if (path != planned)
                    renamed.emplace(i, path);
                break;
            }
            if (listing)
                manifest->takeBack();
            // Taken meanwhile by a program that does not take turns: under skip, that file
            // stands for the tile.
            if (skipping) {
                leaveAsItIs(i, planned);
                break;
            }
        }
    }
}

// Runs `name` with the naming lock held and the manifest up to date. Whatever it throws first
// runs `takeBack` and cuts the manifest back to where the picture's lines began.
template <class Name, class TakeBack>
void namePicture(const std::string& folder, TileManifest* manifest,
                 const std::function<bool()>& cancelled, const Name& name,
                 const TakeBack& takeBack) {
    NamingLock lock(folder, manifest, cancelled);
    if (manifest)
        manifest->catchUp();
    const std::optional<TileManifest::Mark> mark =
        manifest ? std::optional(manifest->mark()) : std::nullopt;
    try {
        name();
    } catch (...) {
        takeBack();
        if (mark) {
            try {
                manifest->takeBackTo(*mark);
            } catch (const std::exception&) {
                // the first failure is the one to tell
            }
        }
        throw;
    }
}

// The source's own coding, for tiles that keep what their source has: the engine cuts from it
// what it can without loss.
void offerSource(TileEngine::Plan& tiles, const SplitJob& job, const std::string& source) {
    if (!job.keepDetails)
        return;
    tiles.sourceCodec = codecs::codecForExtension(OutputExtension(source));
    tiles.sourceInput = [&source] { return codecs::PictureInput::fromFile(source); };
    tiles.orient = job.orient;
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
    const auto cancelled = [&progress] { return progress.cancelRequested(); };
    // A tile whose name is taken stands for this one, unless the manifest says it is another
    // source's: then this picture would lose its tile to it.
    const auto refuseOtherSourcesTile = [&](const std::string& planned) {
        if (manifest && manifest->tileOfOtherSource(planned, source)) {
            throw base::Error("\"" + planned + "\" is a tile of \"" + manifest->sourceOf(planned) +
                              "\" (so says the manifest \"" + manifest->path() + "\"), and \"" +
                              source +
                              "\" would take it for its own. Give the pictures distinct names, or "
                              "a name pattern that tells them apart.");
        }
    };
    // A tile left as it was is the job's tile: listed if a run killed before listing it left it
    // out.
    const auto leaveAsItIs = [&](std::size_t i, const std::string& planned) {
        refuseOtherSourcesTile(planned);
        if (manifest) {
            const ManifestRow row = rowOf(i, planned);
            if (!manifest->lists(row)) {
                manifest->reserve(manifestLine(row).size());
                manifest->add(row);
            }
        }
    };
    // A picture that a run before finished is not decoded again.
    const std::vector<bool> skip = tilesToSkip(job, plan.error.empty() ? plan.count : 0, tileName);
    if (!skip.empty() && std::all_of(skip.begin(), skip.end(), [](bool taken) { return taken; })) {
        namePicture(
            job.folder, manifest, cancelled,
            [&] {
                for (std::size_t i = 0; i < skip.size(); ++i)
                    leaveAsItIs(i, tileName(static_cast<std::int64_t>(i)));
            },
            [] {});
        for (std::size_t i = 0; i < skip.size(); ++i)
            progress.tileSkipped(tileName(static_cast<std::int64_t>(i)));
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
    tiles.cancelled = cancelled;
    tiles.padX = kept.right;
    tiles.padY = kept.bottom;
    offerSource(tiles, job, source);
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

    // The picture is one transaction: its tiles take their names one after the other, and
    // whatever stops that before the last (a tile that failed, a full disk, a cancel) takes
    // back the names given so far and the manifest's lines with them. Only then is it reported.
    std::vector<TileOutcome> outcomes(encoded.size());
    std::unordered_map<std::size_t, std::string> renamed;
    const auto pathOf = [&](std::size_t i) {
        const auto found = renamed.find(i);
        return found != renamed.end() ? found->second : tileName(static_cast<std::int64_t>(i));
    };
    namePicture(
        job.folder, manifest, cancelled,
        [&] {
            nameTiles(encoded, outcomes, renamed, job, tileName, rowOf, manifest, cancelled,
                      leaveAsItIs);
        },
        [&] {
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                if (outcomes[i].kind != TileOutcome::left)
                    codecs::unlinkIfSame(pathOf(i), outcomes[i].file);
            }
        });
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string planned = tileName(static_cast<std::int64_t>(i));
        if (outcomes[i].kind == TileOutcome::left) {
            progress.tileSkipped(planned);
            continue;
        }
        const std::string path = pathOf(i);
        if (path != planned)
            progress.tileRenamed(planned, path);
        if (encoded.lossless(i))
            progress.tileLossless(path);
        progress.tileWritten(path);
    }
}
// Under skip, a taken name stands for the tile: two sources of one run whose tiles would share
// names would lose the second's to the first. Refused before anything is written.
void refuseSharedNames(const SplitJob& job) {
    if (job.existing != ExistingTiles::skip)
        return;
    std::unordered_map<std::string, const std::string*> sourceOfName;
    for (const std::string& source : job.sources) {
        TileNameFields fields;
        fields.base = BaseName(source);
        fields.extension = job.outputExtension ? *job.outputExtension : OutputExtension(source);
        const std::string name = expandNamePattern(job.namePattern, fields);
        const auto [found, added] = sourceOfName.emplace(name, &source);
        if (added)
            continue;
        std::error_code error;
        if (std::filesystem::equivalent(*found->second, source, error))
            continue;  // the same picture twice: the second finds it done
        throw base::Error("\"" + *found->second + "\" and \"" + source +
                          "\" would give their tiles the same names, and with existing tiles "
                          "skipped the second would take the first's for its own. Give them "
                          "distinct names, or a name pattern that tells them apart.");
    }
}

// Memory that ran out, whoever asked for it, is told one way.
void notEnoughMemory(std::size_t index, const std::string& source, SplitProgress& progress) {
    const base::Error error("Not enough memory to cut \"" + source + "\".");
    if (!progress.pictureFailed(index, source, error))
        throw error;
}

}  // namespace

void runSplit(const SplitJob& job, const PictureOpener& open, SplitProgress& progress) {
    if (const std::string error = namePatternError(job.namePattern); !error.empty())
        throw base::Error(error);
    refuseSharedNames(job);
    // Where the filesystem lacks O_TMPFILE, a killed run left its tiles' hidden files behind.
    codecs::removeAbandonedHiddenFiles(job.folder);
    std::optional<TileManifest> manifest;
    if (job.manifestPath)
        manifest.emplace(*job.manifestPath, job.existing == ExistingTiles::skip);
    // A manifest that lists no tile would only stop the next run that makes one.
    struct Tidy {
        std::optional<TileManifest>& manifest;
        ~Tidy() {
            try {
                if (manifest)
                    manifest->removeIfEmpty();
            } catch (const std::exception&) {
                // it stays; the run's own outcome is the one to tell
            }
        }
    } tidy{manifest};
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
            notEnoughMemory(i, source, progress);
        } catch (const codecs::OutOfMemory&) {
            notEnoughMemory(i, source, progress);
        } catch (const std::exception& error) {
            if (!progress.pictureFailed(i, source, error))
                throw;
        }
    }
}

std::optional<codecs::CutGrid> losslessGrid(const SplitJob& job, const std::string& source) {
    // Asked as the engine asks it, so that what is planned and counted is what is cut.
    TileEngine::Plan tiles;
    tiles.codec =
        &codecs::tileCodecFor(job.outputExtension ? *job.outputExtension : OutputExtension(source));
    tiles.encoderOptions = job.encoderOptions;
    offerSource(tiles, job, source);
    return TileEngine::sourceGrid(tiles);
}

std::optional<int> reencodingQuality(const SplitJob& job, const std::string& source) {
    if (!job.encoderOptions.quality)
        return std::nullopt;
    SplitJob asTheSource = job;
    asTheSource.encoderOptions.quality.reset();
    if (!losslessGrid(asTheSource, source))
        return std::nullopt;
    return job.encoderOptions.quality;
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
