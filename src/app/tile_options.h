#pragma once

#include <QObject>
#include <optional>
#include <string>
#include <vector>

#include "app/pending_cut.h"
#include "split/split_run.h"

namespace tessellor::platform {
class SettingsStore;
class SettingsValues;
}  // namespace tessellor::platform

namespace tessellor::app {

// The choices of the Settings and Social menus that shape the tiles of every page: overlap,
// edge tiles, the name pattern, what becomes of a taken name, the manifest and the tile shape
// a grid is cropped to. The window's menu items show them; this holds them.
class TileOptions : public QObject {
    Q_OBJECT

public:
    explicit TileOptions(QObject* parent = nullptr);

    int overlap() const { return m_overlap; }
    bool overlapBothSides() const { return m_overlapBothSides; }
    void setOverlap(int pixels, bool bothSides);

    const std::string& namePattern() const { return m_namePattern; }
    // Takes the pattern, or keeps the one there and returns why not.
    std::string setNamePattern(const std::string& pattern);

    split::EdgeTiles edges() const { return m_edges; }
    void setEdges(split::EdgeTiles edges);
    split::ExistingTiles existing() const { return m_existing; }
    void setExisting(split::ExistingTiles existing);
    bool writeManifest() const { return m_writeManifest; }
    void setWriteManifest(bool on);

    // The shape "Crop to Tile Shape" crops to: the one the last social preset set.
    split::TileShape tileShape() const { return m_tileShape; }
    void setTileShape(split::TileShape shape);
    bool cropToShape() const { return m_cropToShape; }
    void setCropToShape(bool on);
    // Lines between tiles keep to a JPEG source's blocks, so that its tiles are cut without loss.
    bool snapToBlocks() const { return m_snapToBlocks; }
    void setSnapToBlocks(bool on);
    // The shape a grid is cropped to, nothing while cropping is off.
    std::optional<split::TileShape> cropShape() const;

    // Copies these choices into the description of the cut.
    void fill(TileChoices& choices) const;

    // Every choice back to its first-start value.
    void reset();

    // Each choice as text under a name of its own, beside the window's other choices.
    void save(platform::SettingsValues& values) const;
    // A value that is missing, malformed or out of range leaves its choice as it is.
    void load(const platform::SettingsStore& store);

signals:
    // Any choice changed; `tilesChanged` when the tiles a readout counts did too.
    void changed();
    void tilesChanged();

private:
    void update(bool tiles);

    int m_overlap = 0;
    bool m_overlapBothSides = false;
    std::string m_namePattern = split::kDefaultNamePattern;
    split::EdgeTiles m_edges = split::EdgeTiles::keep;
    split::ExistingTiles m_existing = split::ExistingTiles::rename;
    bool m_writeManifest = false;
    split::TileShape m_tileShape;
    bool m_cropToShape = false;
    bool m_snapToBlocks = false;
};

}  // namespace tessellor::app
