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
};

}  // namespace tessellor::app
