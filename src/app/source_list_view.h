#pragma once

#include <QTreeWidget>

namespace tessellor::app {

// The list of source images: a report view with the columns "Image File", "Width" and
// "Height", grid lines, whole-row and multiple selection.
class SourceListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit SourceListView(QWidget* parent = nullptr);

    // Appends a row: the file's path as added and its size as decimal text.
    QTreeWidgetItem* appendRow(const QString& path, const QString& width, const QString& height);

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
