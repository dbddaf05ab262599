#pragma once

#include <QTreeWidget>
#include <optional>
#include <string>

#include "codecs/picture_decoder.h"

namespace tessellor::app {

// The list of source images: a report view with the columns "Image File", "Width" and
// "Height", grid lines, whole-row and multiple selection.
class SourceListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit SourceListView(QWidget* parent = nullptr);

    // Appends a row for the file at `path`, the system's own bytes, with empty size cells. The
    // row keeps the bytes; its caption shows them decoded.
    QTreeWidgetItem* appendPath(const std::string& path);
    // Appends a row for a path given as text, with its size as decimal text.
    QTreeWidgetItem* appendRow(const QString& path, const QString& width, const QString& height);

    // The path a row was added with, as the system's bytes.
    static std::string pathOf(const QTreeWidgetItem* row);

    // A row whose file could not be read as it was added: it keeps its caption, and the reason
    // shows as its hint.
    static void markUnreadable(QTreeWidgetItem* row, const std::string& reason);
    static bool isUnreadable(const QTreeWidgetItem* row);

    // A row's picture size as its file stores it, with the orientation it states.
    static void setStoredSize(QTreeWidgetItem* row, const codecs::PictureSize& size);
    // Shows the row's stored size as the picture will be cut: upright or as stored. A row with
    // no stored size shows none.
    static void showSize(QTreeWidgetItem* row, codecs::Orient orient);
    // The size a row shows, when it shows one.
    static std::optional<codecs::PictureSize> shownSize(const QTreeWidgetItem* row);

    // The selected row with the lowest index, or none.
    QTreeWidgetItem* firstSelectedRow() const;

    // Moves the first selected row to just before row `target`; the moved row ends up not
    // selected. Only rows dragged from this list itself are taken.
    void ListView1DragDrop(int target);

signals:
    // A click of the left button anywhere in the list's rows area.
    void clickedInside();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Only the list's own rows are dropped here; files from the desktop go on to the window.
    bool ListView1DragOver(QDropEvent* event) const;
};

}  // namespace tessellor::app
