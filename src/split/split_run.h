#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "codecs/encoder_options.h"
#include "codecs/picture_rows.h"
#include "codecs/raster.h"
#include "codecs/source_cut.h"
#include "split/split_cancelled.h"
#include "split/tile_geometry.h"

namespace tessellor::split {

struct DimensionSettings {
    int tileWidth = 100;
    int tileHeight = 100;
};

// A poster: the picture across sheets of paper that overlap by a glue margin.
struct PaperSettings {
    double widthMm = 210;  // the sheet as it is printed: orientation already applied
    double heightMm = 297;
    int across = 3;  // sheets side by side; 0 to take the picture at `dotsPerInch`
    double dotsPerInch = 150;
    double glueMm = 5;  // how far each sheet runs under its right and lower neighbours
};

// What becomes of the last column and row when the tile size does not divide the picture.
enum class EdgeTiles { keep, pad, drop };

// The shape (width:height) every grid tile is cut to.
struct TileShape {
    int width = 1;
    int height = 1;
    friend bool operator==(const TileShape&, const TileShape&) = default;
};

inline constexpr const char* kDefaultNamePattern = "{base}-{n}";

// What becomes of a tile whose name a file already holds: it goes under the next free " (k)"
// name, or it is left out, the file standing for it. As every named tile is whole, skipping
// lets the same job run again after a kill finish what it had begun.
enum class ExistingTiles { rename, skip };

// One split over a list of pictures, all written into one folder.
struct SplitJob {
    std::vector<std::string> sources;  // paths in list order
    std::string folder;                // used as given
    Margins margins;
    bool numberPadding = true;
    std::variant<GridSettings, DimensionSettings> layout;
    // Set: the pictures are printed across sheets of paper, in place of `layout`.
    std::optional<PaperSettings> paper;
    // Pixels each tile reaches into its right and lower neighbours (and, with
    // `overlapBothSides`, its left and upper ones), as far as the usable area goes.
    int overlap = 0;
    bool overlapBothSides = false;
    // The last column and row of a dimension split.
    EdgeTiles edges = EdgeTiles::keep;
    // Grid only: the usable area is first cut down, centred, to the largest whose tiles have
    // this shape.
    std::optional<TileShape> cropTo;
    // Tile file names; see tile_name.h.
    std::string namePattern = kDefaultNamePattern;
    // A CSV file listing every tile written: made new, never over an existing file, unless
    // `existing` is skip: then an existing manifest is continued.
    std::optional<std::string> manifestPath;
    ExistingTiles existing = ExistingTiles::rename;
    // Writes every tile under this extension, in the format the codec table gives it, instead of
    // the source's.
    std::optional<std::string> outputExtension;
    // How the tiles are encoded, whatever their format.
    codecs::EncoderOptions encoderOptions;
    // Pictures are cut as they are meant to be seen, or as their pixels are stored.
    codecs::Orient orient = codecs::Orient::Upright;
    // Tiles keep what their format can hold of the source (alpha, 16-bit samples, grey, colour
    // profile, resolution); otherwise they are 24-bit RGB over white and carry nothing more.
    bool keepDetails = true;
    // Lines between tiles move to the nearest boundary of the source's blocks, where it has
    // them (a JPEG whose tiles are cut without loss), so that every tile is.
    bool snapToBlocks = false;
    // Threads that encode tiles while the calling thread decodes: 0 for one per core. Files,
    // names and progress are the same whatever the number.
    unsigned encodeThreads = 0;
};

// What a run reports while it goes. All calls come from the thread that runs the split.
class SplitProgress {
public:
    virtual ~SplitProgress() = default;
    // Picture `index` (from 0) of `count` is being cut.
    virtual void pictureStarted(std::size_t index, std::size_t count, const std::string& path) {
        (void)index, (void)count, (void)path;
    }
    // The tiles of a picture are reported once its last tile has its name, in tile order, so
    // that everything reported stays: a picture that is taken back reports none.
    // A tile of the picture now has the name `path`.
    virtual void tileWritten(const std::string& path) { (void)path; }
    // The tile reported next was cut from the source without loss.
    virtual void tileLossless(const std::string& path) { (void)path; }
    // The tile reported next found `planned` taken and went under the next free " (k)" name,
    // `path`.
    virtual void tileRenamed(const std::string& planned, const std::string& path) {
        (void)planned, (void)path;
    }
    // With ExistingTiles::skip: the tile planned as `path` was left out, as that name is taken.
    virtual void tileSkipped(const std::string& path) { (void)path; }
    // Asked before each picture, before every band of rows read, while the encoders work and
    // before each tile takes its name; true stops the run with SplitCancelled, and the picture
    // being cut keeps none of its tiles.
    virtual bool cancelRequested() { return false; }
    // Picture `index` could not be cut, and left none of its tiles. True goes on with the next
    // picture, false ends the run with `error`. A cancelled run never asks.
    virtual bool pictureFailed(std::size_t index, const std::string& path,
                               const std::exception& error) {
        (void)index, (void)path, (void)error;
        return false;
    }
};

// Opens a source for reading its rows (codecs::openPictureRows in the program).
using PictureOpener = std::function<std::unique_ptr<codecs::PictureRows>(const std::string& path,
                                                                         codecs::Orient orient)>;

// Cuts every source in order and writes its tiles. Each picture is all or nothing: its tiles
// take their names only once all of it has decoded and every tile is encoded, and whatever
// stops it before its last tile has its name takes back the names given. An error ends the run
// and is thrown unless progress.pictureFailed says to go on; the pictures before it keep their
// tiles. With ExistingTiles::skip, sources whose tiles would share names are refused first.
void runSplit(const SplitJob& job, const PictureOpener& open, SplitProgress& progress);

// The grid on which `job` cuts tiles of `source` without loss, from its header: none when its
// tiles are re-encoded (a quality chosen, plain tiles, another format, a source that cannot be
// cut so or whose cut would not fit in memory).
std::optional<codecs::CutGrid> losslessGrid(const SplitJob& job, const std::string& source);
// The quality `job` chose, when tiles of `source` that would otherwise be cut from it without
// loss are re-encoded at it; none when there are none such.
std::optional<int> reencodingQuality(const SplitJob& job, const std::string& source);

// The text of the message shown when a run completes, having written `tiles` tiles of which
// `renamed` under a " (k)" name, `lossless` cut without loss, and left out `skipped` whose names
// were taken.
std::string completionMessage(const std::string& folder, long long tiles, long long renamed,
                              long long skipped = 0, long long lossless = 0);
// "12 tiles cut without loss", "4 of 12 tiles cut without loss"; empty when none was.
std::string losslessText(long long lossless, long long tiles);

}  // namespace tessellor::split
