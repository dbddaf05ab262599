/*
 * Turns the window's current choices into the jobs that cut pictures and into the texts that
 * describe those cuts. job() maps the choices and one page's values onto a split::SplitJob, and
 * run(), readout() and socialHint() all start from it, so what is described and what is cut follow
 * the same rules. optionsLine() and shading() read the fields directly. Nothing is kept between
 * calls. For the question before a large run, countTiles() takes a job that already has its
 * folder, and largeRunQuestion() puts the resulting counts into words.
 */
#include "app/pending_cut.h"

#include <algorithm>
#include <utility>

#include "split/tile_name.h"
#include "split/tile_output.h"
#include "split/tile_plan.h"
#include "split/tile_readout.h"

namespace tessellor::app {

namespace {

std::string shapeText(split::TileShape shape) {
    return std::to_string(shape.width) + ":" + std::to_string(shape.height);
}

// Whether the largest area of `shape` inside a `width` x `height` tile leaves at most a pixel
// of it: rounding the grid makes no tile exact.
bool hasShape(int width, int height, split::TileShape shape) {
    // At most one side shrinks to reach the shape, and both must stay within a pixel. A 1344 x
    // 1008 tile against 1:1 keeps 1008 of its width, 336 short, so it fails; 1080 x 1079 loses one
    // pixel and passes. The products are 64-bit because a side times a ratio term can exceed an
    // int. Neither side of the shape may be 0, as each is a divisor.
    const std::int64_t keptWidth =
        std::min<std::int64_t>(width, std::int64_t{height} * shape.width / shape.height);
    const std::int64_t keptHeight =
        std::min<std::int64_t>(height, std::int64_t{width} * shape.height / shape.width);
    return width - keptWidth <= 1 && height - keptHeight <= 1;
}

// The name the run gives tile `i` of `plan` for `source`; as the run names it.
std::string tileName(const split::SplitJob& job, const split::TilePlan& plan,
                     const std::string& source, std::int64_t i) {
    split::TileNameFields tile;
    tile.base = split::BaseName(source);
    tile.extension = job.outputExtension ? *job.outputExtension : split::OutputExtension(source);
    tile.numbering = plan.numbering;
    tile.padded = job.numberPadding;
    tile.rows = plan.rows();
    tile.columns = plan.columns;
    const split::TileRect rect = plan.rect(i);
    tile.number = plan.number(i);
    // Tiles run row by row from 0, while names count rows and columns from 1: with 3 columns, tile
    // 4 is row 2, column 2. The number comes from the plan instead, as it need not follow i.
    tile.row = static_cast<int>(i / plan.columns) + 1;
    tile.column = static_cast<int>(i % plan.columns) + 1;
    tile.x = rect.left;
    tile.y = rect.top;
    return split::inFolder(job.folder, split::expandNamePattern(job.namePattern, tile));
}

}  // namespace

split::SplitJob PendingCut::job(CutPage of) const {
    split::SplitJob job;
    job.margins = margins;
    job.numberPadding = choices.numberPadding;
    // Left unset rather than set to an empty string: tileName() and readout() test the optional to
    // fall back on the source's extension.
    if (!choices.extension.empty())
        job.outputExtension = choices.extension;
    job.encoderOptions.quality = choices.quality;
    job.orient = choices.upright ? codecs::Orient::Upright : codecs::Orient::AsStored;
    job.keepDetails = choices.keepDetails;
    job.overlap = choices.overlap;
    job.overlapBothSides = choices.overlapBothSides;
    job.namePattern = choices.namePattern;
    job.existing = choices.existing;
    job.snapToBlocks = choices.snapToBlocks;
    switch (of) {
        case CutPage::grid:
            job.layout = grid;
            // Only the grid takes a crop and only the dimensions page takes the edge choice; on
            // the other pages these fields keep the job's defaults.
            if (choices.cropToShape)
                job.cropTo = choices.tileShape;
            break;
        case CutPage::dimensions:
            job.layout = dimensions;
            job.edges = choices.edges;
            break;
        case CutPage::paper:
            job.paper = paper;
            // A poster overlaps by its glue margin alone.
            job.overlap = 0;
            job.overlapBothSides = false;
            break;
    }
    return job;
}

split::SplitJob PendingCut::run(CutPage of, std::vector<std::string> sources,
                                const std::string& folder) const {
    split::SplitJob run = job(of);
    run.sources = std::move(sources);
    run.folder = folder;
    // Under a name of its own: a manifest is never written over a file. A run that skips the
    // tiles there continues the manifest that lists them.
    if (choices.writeManifest) {
        const std::string manifest = split::inFolder(folder, "tiles.csv");
        run.manifestPath =
            run.existing == split::ExistingTiles::skip ? manifest : split::UniqueFileName(manifest);
    }
    return run;
}

std::string PendingCut::readout(CutPage of) const {
    // A row that could not be read has no size, so there is nothing to plan from.
    if (!row || !row->size)
        return {};
    split::SplitJob cut = job(of);
    // The tiles' format, the source's unless another is chosen, tells what they store.
    if (!cut.outputExtension)
        cut.outputExtension = split::OutputExtension(row->path);
    // Which tiles are cut without loss, and where snapped lines go, from the header; or that a
    // chosen quality re-encodes them.
    const std::optional<codecs::CutGrid> blocks = split::losslessGrid(cut, row->path);
    return split::tileReadout(cut, row->size->width, row->size->height, blocks,
                              split::reencodingQuality(cut, row->path));
}

std::string PendingCut::optionsLine() const {
    std::vector<std::string> names;
    if (!choices.format.empty())
        names.push_back(choices.format);
    if (choices.quality)
        names.push_back("quality " + std::to_string(*choices.quality));
    if (!choices.numberPadding)
        names.emplace_back("no number padding");
    // In the order the margins group shows them; named whether it is shown or not.
    if (margins.left != 0 || margins.right != 0 || margins.top != 0 || margins.bottom != 0) {
        // One margin that is not 0 names all four, so that their positions stay readable: a left
        // margin of 10 alone gives "margins 10, 0, 0, 0".
        names.push_back("margins " + std::to_string(margins.left) + ", " +
                        std::to_string(margins.right) + ", " + std::to_string(margins.top) + ", " +
                        std::to_string(margins.bottom));
    }
    // Both sides with 0 pixels still differs from a first start, so it is named too, as "overlap 0
    // px both sides".
    if (choices.overlap != 0 || choices.overlapBothSides) {
        names.push_back("overlap " + std::to_string(choices.overlap) + " px" +
                        (choices.overlapBothSides ? " both sides" : ""));
    }
    if (choices.edges == split::EdgeTiles::pad)
        names.emplace_back("edge tiles padded");
    else if (choices.edges == split::EdgeTiles::drop)
        names.emplace_back("edge tiles left out");
    if (choices.namePattern != split::kDefaultNamePattern)
        names.push_back("names " + choices.namePattern);
    if (choices.existing == split::ExistingTiles::skip)
        names.emplace_back("existing tiles skipped");
    if (choices.writeManifest)
        names.emplace_back("manifest");
    // Only a grid is cropped.
    if (choices.cropToShape && page == CutPage::grid)
        names.push_back("cropped to " + shapeText(choices.tileShape));
    if (choices.snapToBlocks)
        names.emplace_back("lines on JPEG blocks");
    if (!choices.upright)
        names.emplace_back("orientation not applied");
    if (!choices.keepDetails)
        names.emplace_back("plain tiles");
    // The separator goes in front of each name but the first, so no choices give an empty line and
    // two give "manifest · plain tiles".
    std::string line;
    for (const std::string& name : names) {
        if (!line.empty())
            line += " \u00B7 ";
        line += name;
    }
    return line;
}

std::optional<SocialHint> PendingCut::socialHint() const {
    // The preset stays stored after the grid is edited by hand, so its columns and rows are
    // compared each time: changing 3 x 3 to 3 x 4 silences the hint, and changing it back restores
    // it.
    if (page != CutPage::grid || !preset || preset->columns != grid.columns ||
        preset->rows != grid.rows || !row || !row->size)
        return std::nullopt;
    const split::TilePlan plan =
        split::planTiles(job(CutPage::grid), row->path, row->size->width, row->size->height);
    // The count must be at least 1 here, since tile 0 and tile count - 1 are looked up below.
    if (!plan.error.empty() || plan.count < 1)
        return std::nullopt;
    SocialHint hint;
    // The first tile stands for all of them in the crop warning.
    const split::TileRect first = plan.rect(0);
    if (preset->shape && !hasShape(first.width(), first.height(), *preset->shape)) {
        hint.crop = preset->network + " crops tiles of " + std::to_string(first.width()) + " x " +
                    std::to_string(first.height()) + " px to " + shapeText(*preset->shape);
    }
    // These are the plan's own numbers, as used in the file names, not an assumed 1 and count. If
    // nine tiles are numbered 1 to 9, newest first reads "Post tile 9 first and tile 1 last".
    const std::string topLeft = std::to_string(plan.number(0));
    const std::string bottomRight = std::to_string(plan.number(plan.count - 1));
    hint.order = preset->newestFirst
                     ? "Post tile " + bottomRight + " first and tile " + topLeft +
                           " last: the grid shows the newest post at its top left."
                     : "Post tiles " + topLeft + " to " + bottomRight + " together, in that order.";
    return hint;
}

std::optional<split::TileRect> PendingCut::shading(int width, int height) const {
    if (page != CutPage::grid || !choices.cropToShape)
        return std::nullopt;
    // The area is in pixels of the given width and height, after the margins. It can come back
    // without width or height when no tile of the shape fits, which drawPreview() checks for.
    return split::shapedArea(grid, choices.tileShape, margins, width, height);
}

TileCount countTiles(const split::SplitJob& cut, const std::vector<CutRow>& rows,
                     const std::function<bool(const std::string& path)>& taken) {
    TileCount count;
    for (const CutRow& listed : rows) {
        if (!listed.size)
            continue;
        // Snapped lines move the tiles, and so their names' {x} and {y}.
        split::BlockSize blocks;
        // Names matter only when existing tiles are skipped, so other runs are spared the block
        // lookup for each row.
        if (cut.snapToBlocks && cut.existing == split::ExistingTiles::skip) {
            if (const auto grid = split::losslessGrid(cut, listed.path))
                blocks = {grid->width, grid->height, grid->x, grid->y};
        }
        const split::TilePlan plan =
            split::planTiles(cut, listed.path, listed.size->width, listed.size->height, blocks);
        // A row that cannot be planned adds to neither count, like one without a size.
        if (!plan.error.empty())
            continue;
        count.planned += plan.count;
        // Without skipping, no tile is left as it is, so no names are built and left stays 0.
        if (cut.existing != split::ExistingTiles::skip)
            continue;
        // Each planned tile costs one call of taken(). Two rows of 9 tiles with 4 names taken give
        // 18 planned, 4 left and 14 to write.
        for (std::int64_t i = 0; i < plan.count; ++i) {
            if (taken(tileName(cut, plan, listed.path, i)))
                ++count.left;
        }
    }
    return count;
}

std::string largeRunQuestion(const TileCount& count, const std::string& folder) {
    // Also the case for each run that does not skip existing tiles, as countTiles() then leaves
    // this at 0.
    if (count.left == 0)
        return split::largeRunQuestion(count.toWrite(), folder);
    return "This will write " + split::groupedNumber(count.toWrite()) + " tiles into " + folder +
           "; the " + split::groupedNumber(count.left) +
           " there already are left as they are.\r\rGo on?";
}

}  // namespace tessellor::app
