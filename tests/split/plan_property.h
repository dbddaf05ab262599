#pragma once

// Random combinations of the tile options, each parsed as the batch command parses them and cut
// by the real split from a small PNG or JPEG made here; every tile is compared with the source's
// own decoded pixels at its manifest rectangle. A combination either cuts so or is refused
// cleanly: a usage error, or the plan's message for the picture, never an internal error. The
// property test and its benchmark share it.

#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "base/error.h"
#include "cli/cli_arguments.h"
#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/png_encoder.h"
#include "split/split_run.h"
#include "support/temp_dir.h"

namespace tessellor::split::property {

namespace fs = std::filesystem;
using codecs::Raster;

inline std::uint64_t environmentNumber(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : otherwise;
}

// One combination's own seed, from the run's seed and its place in the run.
inline std::uint64_t caseSeed(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Random {
public:
    explicit Random(std::uint64_t seed) : m_engine(seed) {}
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(m_engine);
    }
    bool chance(int percent) { return between(1, 100) <= percent; }

private:
    std::mt19937_64 m_engine;
};

// What a source is made as: JPEGs keep their chroma sampling, whose blocks --snap-blocks keeps to.
enum class SourceKind { png, jpeg444, jpeg420 };

// Texture on a slope that never wraps round in the pictures made here, so that a tile one pixel
// off shows, and JPEG keeps it well enough for JPEG tiles to be compared within a tolerance.
inline Raster texture(int width, int height, std::uint64_t seed) {
    Raster raster(width, height);
    std::uint64_t state = seed | 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            std::uint8_t* p = raster.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 3 + (state & 31));
            p[1] = static_cast<std::uint8_t>(y * 4 + ((state >> 8) & 31));
            p[2] = static_cast<std::uint8_t>((x + y) * 2 + ((state >> 16) & 31));
        }
    }
    return raster;
}

inline void writeJpeg(const Raster& raster, const std::string& path, bool subsampled) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), "wb"),
                                                           &std::fclose);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.get());
    info.image_width = static_cast<JDIMENSION>(raster.width());
    info.image_height = static_cast<JDIMENSION>(raster.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = subsampled ? 2 : 1;
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < raster.height(); ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(raster.row(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

inline void writeSource(const Raster& raster, const std::string& path, SourceKind kind) {
    if (kind == SourceKind::png) {
        auto file = codecs::OutputFile::createNew(path);
        codecs::encodePng(codecs::RasterView{raster.row(0), raster.width(), raster.height(),
                                             raster.stride(), codecs::PixelFormat::rgb8()},
                          *file);
        file->close();
        file->commit();
    } else {
        writeJpeg(raster, path, kind == SourceKind::jpeg420);
    }
}

// One combination: a picture and the command line that cuts it.
struct Combination {
    SourceKind kind = SourceKind::png;
    int width = 1;
    int height = 1;
    std::vector<std::string> arguments;

    std::string text() const {
        std::string line = std::to_string(width) + "x" + std::to_string(height) +
                           (kind == SourceKind::png       ? " PNG:"
                            : kind == SourceKind::jpeg444 ? " JPEG 4:4:4:"
                                                          : " JPEG 4:2:0:");
        for (const std::string& argument : arguments)
            line += " " + argument;
        return line;
    }
};

inline Combination combination(std::uint64_t seed) {
    Random random(seed);
    Combination c;
    c.kind = static_cast<SourceKind>(random.between(0, 2));
    c.width = random.between(1, 64);
    c.height = random.between(1, 48);
    std::vector<std::string>& a = c.arguments;
    const auto number = [&](int low, int high) {
        return std::to_string(random.between(low, high));
    };
    const int mode = random.between(1, 100);
    const bool paper = mode > 90;
    if (mode <= 55) {
        a = {"grid", number(1, 8) + "x" + number(1, 8)};
        if (random.chance(50))
            a.push_back("--equal");
        if (random.chance(25))
            a.push_back("--inverse");
        if (random.chance(20))
            a.insert(a.end(), {"--crop-to", random.chance(40)   ? "1:1"
                                            : random.chance(50) ? "3:4"
                                                                : "4:5"});
    } else if (!paper) {
        // Now and then a tile far larger than the picture.
        const auto side = [&] { return random.chance(3) ? "999999999" : number(1, 40); };
        a = {"size", side() + "x" + side()};
        if (random.chance(75))
            a.insert(a.end(), {"--edges", random.chance(34)   ? "keep"
                                          : random.chance(50) ? "pad"
                                                              : "drop"});
    } else {
        a = {"paper", random.chance(50) ? "A4" : number(20, 300) + "x" + number(20, 300)};
        if (random.chance(50))
            a.insert(a.end(), {"--across", number(1, 4)});
        else
            a.insert(a.end(), {"--dpi", number(3, 30)});
        if (random.chance(50))
            a.insert(a.end(), {"--glue", number(0, 15)});
        if (random.chance(30))
            a.push_back("--landscape");
    }
    if (random.chance(40)) {
        a.insert(a.end(), {"--margins", number(0, 12) + "," + number(0, 12) + "," + number(0, 12) +
                                            "," + number(0, 12)});
    }
    if (!paper && random.chance(40)) {
        a.insert(a.end(), {"--overlap", number(0, 20)});
        if (random.chance(50))
            a.push_back("--both-sides");
    }
    if (!paper && random.chance(40))
        a.push_back("--snap-blocks");
    // Most tiles are PNG, exact whatever the source; some are the source's own format.
    const int format = random.between(1, 100);
    if (format <= 80)
        a.insert(a.end(), {"--format", "png"});
    else if (format <= 90)
        a.insert(a.end(), {"--format", "jpg"});
    return c;
}

// What a tile is compared with: its rectangle in the source, and what lies past it.
struct ManifestRow {
    std::string tile;
    int x = 0, y = 0, width = 0, height = 0, row = 0, column = 0;
};

inline std::vector<ManifestRow> readManifest(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<ManifestRow> rows;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        ManifestRow row;
        std::string field;
        std::getline(fields, field, ',');
        std::getline(fields, row.tile, ',');
        for (int* value : {&row.x, &row.y, &row.width, &row.height, &row.row, &row.column}) {
            std::getline(fields, field, ',');
            *value = std::stoi(field);
        }
        rows.push_back(row);
    }
    return rows;
}

class Quiet : public SplitProgress {
public:
    std::vector<std::string> written;
    void tileWritten(const std::string& path) override { written.push_back(path); }
};

// One axis of the area the options keep and the part of it tiles cover, found without the
// plan: [areaStart, areaEnd) inside the margins (or the crop), [start, end) what tiles cover.
struct Extent {
    int areaStart = 0, areaEnd = 0;
    int start = 0, end = 0;
};

struct Outcome {
    bool cut = false;
    bool refused = false;
    std::string failure;  // empty when every check held
};

// Cuts combinations in a folder of its own, in memory where there is one.
class Checker {
public:
    // Cuts `c` from a picture made from `seed` and checks its tiles.
    Outcome check(const Combination& c, std::uint64_t seed);

private:
    static fs::path scratchParent() {
        std::error_code error;
        return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                   : fs::temp_directory_path();
    }

    testing::TempDir m_dir{scratchParent()};
};

inline Outcome Checker::check(const Combination& c, std::uint64_t seed) {
    Outcome outcome;
    std::ostringstream failure;
    const fs::path folder = m_dir.path() / "out";
    const std::string source =
        (m_dir.path() / (c.kind == SourceKind::png ? "pic.png" : "pic.jpg")).string();
    fs::remove_all(folder);
    fs::remove(m_dir.path() / "pic.png");
    fs::remove(m_dir.path() / "pic.jpg");
    fs::create_directories(folder);
    writeSource(texture(c.width, c.height, seed), source, c.kind);

    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--output", folder.string(), source});
    Quiet progress;
    cli::Arguments parsed;
    try {
        parsed = cli::parseArguments(arguments);
        SplitJob job = parsed.job;
        job.sources = {source};
        job.manifestPath = (folder / "tiles.csv").string();
        job.encodeThreads = 1;
        runSplit(
            job,
            [](const std::string& path, codecs::Orient orient) {
                return codecs::openPictureRows(path, orient);
            },
            progress);
    } catch (const cli::UsageError&) {
        outcome.refused = true;
        return outcome;
    } catch (const base::Error& error) {
        const std::string text = error.what();
        const std::string prefix = "\"" + source + "\"";
        if (text.rfind("Cannot cut " + prefix, 0) != 0 &&
            text.rfind("Cannot print " + prefix, 0) != 0) {
            outcome.failure = "not the plan's refusal: " + text;
            return outcome;
        }
        outcome.refused = true;
        if (!progress.written.empty())
            outcome.failure = "refused after writing tiles: " + text;
        return outcome;
    } catch (const std::exception& error) {
        outcome.failure = std::string("internal error: ") + error.what();
        return outcome;
    }
    outcome.cut = true;
    const SplitJob& job = parsed.job;

    // The area the options keep, and the part tiles cover, along each axis.
    const Margins& m = job.margins;
    Extent across{m.left, c.width - m.right};
    Extent down{m.top, c.height - m.bottom};
    const auto* grid = job.paper ? nullptr : std::get_if<GridSettings>(&job.layout);
    const auto* size = job.paper ? nullptr : std::get_if<DimensionSettings>(&job.layout);
    if (grid && job.cropTo && across.areaEnd > across.areaStart && down.areaEnd > down.areaStart) {
        const std::int64_t unitsAcross = std::int64_t{grid->columns} * job.cropTo->width;
        const std::int64_t unitsDown = std::int64_t{grid->rows} * job.cropTo->height;
        const std::int64_t scale = std::min((across.areaEnd - across.areaStart) / unitsAcross,
                                            (down.areaEnd - down.areaStart) / unitsDown);
        const auto centre = [&](Extent& e, std::int64_t length) {
            e.areaStart += static_cast<int>((e.areaEnd - e.areaStart - length) / 2);
            e.areaEnd = e.areaStart + static_cast<int>(length);
        };
        centre(across, unitsAcross * scale);
        centre(down, unitsDown * scale);
    }
    for (auto [e, parts, tile] :
         {std::tuple{&across, grid ? grid->columns : 0, size ? size->tileWidth : 0},
          std::tuple{&down, grid ? grid->rows : 0, size ? size->tileHeight : 0}}) {
        e->start = e->areaStart;
        e->end = e->areaEnd;
        const int length = std::max(0, e->areaEnd - e->areaStart);
        if (grid && grid->equalTiles)
            e->end = e->start + length / parts * parts;
        if (size && job.edges == EdgeTiles::drop)
            e->end = e->start + length / tile * tile;
    }

    const std::vector<ManifestRow> rows = readManifest(folder / "tiles.csv");
    if (rows.size() != progress.written.size()) {
        failure << rows.size() << " manifest rows for " << progress.written.size() << " tiles. ";
    }
    const Raster picture = codecs::decodePicture(source);
    const bool jpegTiles =
        fs::path(progress.written.empty() ? "" : progress.written[0]).extension() == ".jpg";
    const bool padding = job.paper || (size && job.edges == EdgeTiles::pad);
    std::vector<int> covered(static_cast<std::size_t>(c.width) * c.height, 0);
    for (std::size_t i = 0; i < rows.size() && failure.str().empty(); ++i) {
        const ManifestRow& row = rows[i];
        if (i < progress.written.size() && row.tile != progress.written[i])
            failure << "manifest row " << i << " names " << row.tile << ". ";
        if (row.width < 1 || row.height < 1 || row.x < across.areaStart ||
            row.x + row.width > across.areaEnd || row.y < down.areaStart ||
            row.y + row.height > down.areaEnd) {
            failure << row.tile << " at " << row.x << "," << row.y << " " << row.width << "x"
                    << row.height << " is not inside the area kept. ";
            break;
        }
        const Raster tile = codecs::decodePicture(row.tile);
        if (tile.width() < row.width || tile.height() < row.height ||
            (!padding && (tile.width() != row.width || tile.height() != row.height))) {
            failure << row.tile << " is " << tile.width() << "x" << tile.height() << " for "
                    << row.width << "x" << row.height << ". ";
            break;
        }
        long difference = 0;
        long lumaDifference = 0;
        int worst = 0;
        const auto luma = [](const std::uint8_t* p) {
            return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
        };
        for (int y = 0; y < tile.height(); ++y) {
            for (int x = 0; x < tile.width(); ++x) {
                const std::uint8_t* got = tile.pixel(x, y);
                const bool inside = x < row.width && y < row.height;
                const std::uint8_t white[3] = {255, 255, 255};
                const std::uint8_t* want = inside ? picture.pixel(row.x + x, row.y + y) : white;
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(int{got[k]} - int{want[k]});
                    difference += d;
                    worst = std::max(worst, d);
                }
                if (inside) {
                    lumaDifference += std::abs(luma(got) - luma(want));
                    ++covered[static_cast<std::size_t>(row.y + y) * c.width + row.x + x];
                }
            }
        }
        // PNG tiles hold the decoded source exactly, which checks every place to the pixel.
        // JPEG ones come near it in brightness (colour is shared between neighbours, padding's
        // white among them): a tiny tile of the grainy texture differs by up to about 8 on
        // average, a tile of another place by far more.
        const double mean = static_cast<double>(jpegTiles ? lumaDifference : difference) /
                            ((jpegTiles ? 1.0 : 3.0) *
                             (jpegTiles ? row.width * row.height : tile.width() * tile.height()));
        if (jpegTiles ? mean > 16 : worst != 0) {
            failure << row.tile << " differs from the source at " << row.x << "," << row.y << " by "
                    << worst << " at most, " << mean << " on average. ";
        }
    }

    // Without overlap every pixel of the covered part is in exactly one tile; with it, in one
    // at least. Lines kept to a JPEG's blocks may leave a strip of less than a block at the
    // area's top or left edge, where it is not the picture's.
    if (failure.str().empty() && !rows.empty()) {
        // A poster's glue overlaps its sheets.
        const bool overlaps = job.overlap > 0 || (job.paper && job.paper->glueMm > 0);
        const int block = c.kind == SourceKind::jpeg420 ? 16 : 8;
        const bool snapped = job.snapToBlocks && c.kind != SourceKind::png;
        const int slackX = snapped && across.start > 0 ? block - 1 : 0;
        const int slackY = snapped && down.start > 0 ? block - 1 : 0;
        for (int y = 0; y < c.height && failure.str().empty(); ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int count = covered[static_cast<std::size_t>(y) * c.width + x];
                const bool inCover =
                    x >= across.start && x < across.end && y >= down.start && y < down.end;
                const bool inStrip = (x - across.start < slackX) || (y - down.start < slackY);
                const bool ok = !overlaps
                                    ? (inCover ? count == 1 || (count == 0 && inStrip) : count == 0)
                                    : (!inCover || count >= 1 || inStrip);
                if (!ok) {
                    failure << "pixel " << x << "," << y << " is in " << count << " tiles. ";
                    break;
                }
            }
        }
    }
    // Nothing but the tiles and the manifest is left in the folder; a manifest that lists no
    // tile is not left at all.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++files;
    const std::size_t manifests = progress.written.empty() ? 0 : 1;
    if (files != progress.written.size() + manifests)
        failure << files << " files for " << progress.written.size() << " tiles. ";
    outcome.failure = failure.str();
    return outcome;
}

}  // namespace tessellor::split::property
