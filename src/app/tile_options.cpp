/*
 * Keeps the tile choices and reports each real change through two signals. A setter compares
 * first, stores the value, then calls update(), which emits changed() and, when the cut itself is
 * affected, tilesChanged() after it. load() passes stored texts through these setters, so every
 * choice it alters is announced separately, while reset() writes the fields directly and announces
 * once. save() writes the names and words that load() looks for, so the two have to change
 * together.
 */
#include "app/tile_options.h"

#include <exception>
#include <functional>
#include <utility>

#include "app/stored_text.h"
#include "platform/settings_store.h"
#include "split/tile_name.h"

namespace tessellor::app {

namespace {

// Bounds only what load() accepts; setOverlap() itself stores the number it is given.
constexpr int kMaxOverlap = 999999999;

std::string shapeText(split::TileShape shape) {
    return std::to_string(shape.width) + ":" + std::to_string(shape.height);
}

}  // namespace

TileOptions::TileOptions(QObject* parent) : QObject(parent) {}

// Callers store the new values first, because a directly connected slot runs inside the emit and
// reads them through the getters.
void TileOptions::update(bool tiles) {
    emit changed();
    if (tiles)
        emit tilesChanged();
}

void TileOptions::setOverlap(int pixels, bool bothSides) {
    if (pixels == m_overlap && bothSides == m_overlapBothSides)
        return;
    m_overlap = pixels;
    m_overlapBothSides = bothSides;
    update(true);
}

std::string TileOptions::setNamePattern(const std::string& pattern) {
    // Checked before anything is stored, so a rejected pattern never reaches the field. An empty
    // result means accepted, also when the pattern was already set.
    if (std::string error = split::namePatternError(pattern); !error.empty())
        return error;
    if (pattern != m_namePattern) {
        m_namePattern = pattern;
        update(false);
    }
    return {};
}

void TileOptions::setEdges(split::EdgeTiles edges) {
    if (edges == m_edges)
        return;
    m_edges = edges;
    update(true);
}

void TileOptions::setExisting(split::ExistingTiles existing) {
    if (existing == m_existing)
        return;
    m_existing = existing;
    update(false);
}

void TileOptions::setWriteManifest(bool on) {
    if (on == m_writeManifest)
        return;
    m_writeManifest = on;
    update(false);
}

void TileOptions::setTileShape(split::TileShape shape) {
    if (shape == m_tileShape)
        return;
    m_tileShape = shape;
    // The shape alters tiles only while cropping is on; otherwise it is just remembered and
    // changed() goes out alone.
    update(m_cropToShape);
}

void TileOptions::setCropToShape(bool on) {
    if (on == m_cropToShape)
        return;
    m_cropToShape = on;
    update(true);
}

void TileOptions::setSnapToBlocks(bool on) {
    if (on == m_snapToBlocks)
        return;
    m_snapToBlocks = on;
    update(true);
}

std::optional<split::TileShape> TileOptions::cropShape() const {
    if (!m_cropToShape)
        return std::nullopt;
    return m_tileShape;
}

void TileOptions::fill(TileChoices& choices) const {
    choices.overlap = m_overlap;
    choices.overlapBothSides = m_overlapBothSides;
    choices.namePattern = m_namePattern;
    choices.edges = m_edges;
    choices.existing = m_existing;
    choices.writeManifest = m_writeManifest;
    choices.tileShape = m_tileShape;
    choices.cropToShape = m_cropToShape;
    choices.snapToBlocks = m_snapToBlocks;
}

void TileOptions::reset() {
    // One signal for the lot: the menu and the readouts follow once.
    const bool tiles = m_overlap != 0 || m_overlapBothSides || m_edges != split::EdgeTiles::keep ||
                       m_cropToShape || m_snapToBlocks;
    // A fresh object supplies the header's initial values. The test above spells out the same
    // defaults as literals, so a default changed in the header has to change there too.
    const TileOptions first;
    // Worked out before the fields are overwritten, since it needs the old values. The shape is
    // compared only here: with cropping on, tiles is already true, and with it off the shape cuts
    // nothing. If just the name pattern differs, tiles is false and any is true, so only changed()
    // is emitted.
    const bool any = tiles || m_namePattern != first.m_namePattern ||
                     m_existing != first.m_existing || m_writeManifest != first.m_writeManifest ||
                     !(m_tileShape == first.m_tileShape);
    m_overlap = first.m_overlap;
    m_overlapBothSides = first.m_overlapBothSides;
    m_namePattern = first.m_namePattern;
    m_edges = first.m_edges;
    m_existing = first.m_existing;
    m_writeManifest = first.m_writeManifest;
    m_tileShape = first.m_tileShape;
    m_cropToShape = first.m_cropToShape;
    m_snapToBlocks = first.m_snapToBlocks;
    if (any)
        update(tiles);
}

void TileOptions::save(platform::SettingsValues& values) const {
    values.setText("Overlap", std::to_string(m_overlap));
    values.setText("OverlapBothSides", flagText(m_overlapBothSides));
    values.setText("EdgeTiles", m_edges == split::EdgeTiles::pad    ? "pad"
                                : m_edges == split::EdgeTiles::drop ? "drop"
                                                                    : "keep");
    values.setText("NamePattern", m_namePattern);
    values.setText("ExistingTiles", m_existing == split::ExistingTiles::skip ? "skip" : "rename");
    values.setText("WriteManifest", flagText(m_writeManifest));
    values.setText("CropToTileShape", flagText(m_cropToShape));
    values.setText("TileShape", shapeText(m_tileShape));
    values.setText("SnapToJpegBlocks", flagText(m_snapToBlocks));
}

void TileOptions::load(const platform::SettingsStore& store) {
    // The try covers both the read and the apply, so one bad entry does not keep the later ones
    // from loading.
    const auto take = [&store](const char* name,
                               const std::function<void(const std::string&)>& apply) {
        try {
            if (const std::optional<std::string> text = store.readText(name))
                apply(*text);
        } catch (const std::exception&) {
            // Not text, or unreadable: the choice stays as it is.
        }
    };
    // Overlap and side flag share one setter, so each entry passes the other half as it stands:
    // from first-start values, a stored 12 and a set flag arrive as (12, false), then (12, true).
    take("Overlap", [this](const std::string& text) {
        if (const auto pixels = numberWithin(text, 0, kMaxOverlap))
            setOverlap(*pixels, m_overlapBothSides);
    });
    take("OverlapBothSides", [this](const std::string& text) {
        if (const auto on = flagOf(text))
            setOverlap(m_overlap, *on);
    });
    take("EdgeTiles", [this](const std::string& text) {
        // Tested first because the conditional below turns any other text into keep, which would
        // overwrite the current choice.
        if (text == "keep" || text == "pad" || text == "drop") {
            setEdges(text == "pad"    ? split::EdgeTiles::pad
                     : text == "drop" ? split::EdgeTiles::drop
                                      : split::EdgeTiles::keep);
        }
    });
    take("NamePattern", [this](const std::string& text) { setNamePattern(text); });
    take("ExistingTiles", [this](const std::string& text) {
        if (text == "rename" || text == "skip")
            setExisting(text == "skip" ? split::ExistingTiles::skip : split::ExistingTiles::rename);
    });
    take("WriteManifest", [this](const std::string& text) {
        if (const auto on = flagOf(text))
            setWriteManifest(*on);
    });
    take("SnapToJpegBlocks", [this](const std::string& text) {
        if (const auto on = flagOf(text))
            setSnapToBlocks(*on);
    });
    take("CropToTileShape", [this](const std::string& text) {
        if (const auto on = flagOf(text))
            setCropToShape(*on);
    });
    take("TileShape", [this](const std::string& text) {
        // Whole texts are compared, so "4:5" matches but "8:10" does not. A further shape has to
        // join this list before its saved text can be loaded.
        for (const split::TileShape shape : {split::TileShape{1, 1}, {3, 4}, {4, 5}}) {
            if (text == shapeText(shape))
                setTileShape(shape);
        }
    });
}

}  // namespace tessellor::app
