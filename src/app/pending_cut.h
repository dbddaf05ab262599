#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/picture_decoder.h"
#include "split/split_run.h"
#include "split/tile_geometry.h"

namespace tessellor::app {

// The page whose "Split All" would cut.
enum class CutPage { grid, dimensions, paper };

// The Settings menu's choices that shape tiles, as a first start shows them unless changed.
struct TileChoices {
    std::string format;          // the name of the tiles' format; empty: the source's own
    std::string extension;       // its extension, "." included; empty: the source's own
    std::optional<int> quality;  // none: as the source
    bool numberPadding = true;
    bool upright = true;
    bool keepDetails = true;
    int overlap = 0;
    bool overlapBothSides = false;
    std::string namePattern = split::kDefaultNamePattern;
    split::EdgeTiles edges = split::EdgeTiles::keep;
    split::ExistingTiles existing = split::ExistingTiles::rename;
    bool writeManifest = false;
    split::TileShape tileShape;  // the one the last social preset set
    bool cropToShape = false;
    bool snapToBlocks = false;
};

// A social network's grid, as its preset in the Social menu set it.
struct SocialPreset {
    std::string network;  // "Instagram"
    int columns = 3;
    int rows = 3;
    // The shape the network shows each tile in; none when it keeps them as they are.
    std::optional<split::TileShape> shape;
    // Posts fill a profile grid newest first, from its top left: the last tile goes up first.
    bool newestFirst = true;
};

// The row a cut is described for: the one the preview shows.
struct CutRow {
    std::string path;                         // the system's bytes
    std::optional<codecs::PictureSize> size;  // as listed, oriented as it will be cut
};

// What the readout of a social preset adds: the network's crop, and the order to post in.
struct SocialHint {
    // "Instagram crops tiles of 1344 x 1008 px to 1:1", without a full stop; empty when the
    // tiles already have the network's shape.
    std::string crop;
    std::string order;
};

// How many tiles a run over the listed rows plans, and how many of them it leaves as they are
// because their names are taken and existing tiles are skipped.
struct TileCount {
    std::int64_t planned = 0;
    std::int64_t left = 0;
    std::int64_t toWrite() const { return planned - left; }
};

// The cut the window would make now: the page shown, its values, the choices that shape tiles
// and the row the preview shows. The readouts, the options line, the preview's shading, the
// question before a large run and the run itself all come from here.
struct PendingCut {
    CutPage page = CutPage::grid;
    split::GridSettings grid;
    split::DimensionSettings dimensions;
    split::PaperSettings paper;
    split::Margins margins;
    TileChoices choices;
    std::optional<SocialPreset> preset;  // the last one chosen
    std::optional<CutRow> row;

    // The job `of` a page, for every source; the run adds the sources and the folder.
    split::SplitJob job(CutPage of) const;
    split::SplitJob job() const { return job(page); }
    // The job a run of that page takes: the sources, the folder and, when one is written, the
    // manifest beside the tiles.
    split::SplitJob run(CutPage of, std::vector<std::string> sources,
                        const std::string& folder) const;

    // What a page makes of the row: "12 tiles of 2000 x 1000 px"; empty without a row size.
    std::string readout(CutPage of) const;
    // Every choice that shapes the page's tiles and is not as on a first start, " · " between
    // them; empty when there is none.
    std::string optionsLine() const;
    // The social preset's word on the grid page's tiles of the row, while the grid is the
    // preset's; nothing otherwise.
    std::optional<SocialHint> socialHint() const;
    // The part of a `width` x `height` preview of the row the grid page keeps when it crops to
    // the tile shape; none when nothing is cropped off.
    std::optional<split::TileRect> shading(int width, int height) const;
};

// The tiles `job` plans for `rows` (their listed sizes), and those of them it leaves as they are:
// the names in its folder that `taken` says are taken, when existing tiles are skipped.
TileCount countTiles(const split::SplitJob& job, const std::vector<CutRow>& rows,
                     const std::function<bool(const std::string& path)>& taken);

// The question asked before a run of more than a few tiles into `folder`.
std::string largeRunQuestion(const TileCount& count, const std::string& folder);

}  // namespace tessellor::app
