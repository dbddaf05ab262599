/*
 * Rows of this three-column list carry more than they show: the path as raw bytes, an unreadable
 * flag and the stored picture size sit in item data under private roles, while the cells hold
 * display text. A caller appends a row, then either marks it unreadable or stores its size and has
 * showSize write the cells, which shownSize later parses back. Drags are taken only from the list
 * itself and reorder rows by cloning, so a row pointer kept across a drop may no longer be valid.
 */
#include "app/source_list_view.h"

#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>

#include "app/display_path.h"

namespace tessellor::app {

namespace {

constexpr int kSizeColumnWidth = 100;
// The caption is only for showing: a name that is not UTF-8 cannot be written back from it.
constexpr int kPathRole = Qt::UserRole;
constexpr int kUnreadableRole = Qt::UserRole + 2;
// The stored size and orientation, kept beside the size a row shows.
constexpr int kStoredRole = Qt::UserRole + 3;
constexpr int kOrientationRole = Qt::UserRole + 4;

// Draws the cell borders that make the grid lines of the report view.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base paints first, so that the lines lie over the cell's background and selection.
        QStyledItemDelegate::paint(painter, option, index);
        // The painter is shared with the cells drawn after this one, so its pen must be put back.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        // Right and bottom edges are enough: a cell's left and top lines come from its neighbours.
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

}  // namespace

SourceListView::SourceListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(3);
    setHeaderLabels({tr("Image File"), tr("Width"), tr("Height")});
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new GridLineDelegate(this));
    setTextElideMode(Qt::ElideMiddle);  // keeps the file name of a long path in sight

    QHeaderView* columns = header();
    // Left on, this would widen the Height column in place of the file column, which is meant to
    // take the spare width.
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {1, 2}) {
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
        columns->resizeSection(column, kSizeColumnWidth);
        headerItem()->setTextAlignment(column, Qt::AlignCenter);
    }

    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);

    QFont listFont = font();
    listFont.setPointSize(14);
    setFont(listFont);
}

QTreeWidgetItem* SourceListView::appendPath(const std::string& path) {
    auto* item = new QTreeWidgetItem(this, {displayPath(path), QString(), QString()});
    item->setData(0, kPathRole, QByteArray::fromStdString(path));
    item->setTextAlignment(1, Qt::AlignCenter);
    item->setTextAlignment(2, Qt::AlignCenter);
    return item;
}

QTreeWidgetItem* SourceListView::appendRow(const QString& path, const QString& width,
                                           const QString& height) {
    // appendPath expects file name bytes, so the text is encoded first; the caption is then
    // decoded from those bytes like that of any other row.
    QTreeWidgetItem* item = appendPath(QFile::encodeName(path).toStdString());
    item->setText(1, width);
    item->setText(2, height);
    return item;
}

void SourceListView::markUnreadable(QTreeWidgetItem* row, const std::string& reason) {
    row->setData(0, kUnreadableRole, true);
    // A hint is rich text when it looks like markup; the reason names the file as written.
    row->setToolTip(0, Qt::convertFromPlainText(QString::fromStdString(reason)));
}

bool SourceListView::isUnreadable(const QTreeWidgetItem* row) {
    // A row never marked holds no value under this role, which reads as false, so rows count as
    // readable by default.
    return row->data(0, kUnreadableRole).toBool();
}

// Leaves the cells as they are; showSize must follow for the numbers to appear.
void SourceListView::setStoredSize(QTreeWidgetItem* row, const codecs::PictureSize& size) {
    row->setData(1, kStoredRole, size.width);
    row->setData(2, kStoredRole, size.height);
    // One orientation serves the whole picture, so it is kept on the width column only, where
    // showSize looks for it.
    row->setData(1, kOrientationRole, size.orientation);
}

void SourceListView::showSize(QTreeWidgetItem* row, codecs::Orient orient) {
    if (!row->data(1, kStoredRole).isValid())
        return;
    codecs::PictureSize size{row->data(1, kStoredRole).toInt(), row->data(2, kStoredRole).toInt(),
                             row->data(1, kOrientationRole).toInt()};
    if (orient == codecs::Orient::Upright)
        size = codecs::uprightSize(size);
    row->setText(1, QString::number(size.width));
    row->setText(2, QString::number(size.height));
}

// Parses the cell text, so it gives the size last written there, not the stored one. If either
// cell is empty or not a number, there is no size.
std::optional<codecs::PictureSize> SourceListView::shownSize(const QTreeWidgetItem* row) {
    bool widthOk = false;
    bool heightOk = false;
    const int width = row->text(1).toInt(&widthOk);
    const int height = row->text(2).toInt(&heightOk);
    if (!widthOk || !heightOk)
        return std::nullopt;
    return codecs::PictureSize{width, height};
}

std::string SourceListView::pathOf(const QTreeWidgetItem* row) {
    return row->data(0, kPathRole).toByteArray().toStdString();
}

QTreeWidgetItem* SourceListView::firstSelectedRow() const {
    // Walks by index, so the topmost selected row wins whatever the order of clicking.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->isSelected())
            return topLevelItem(i);
    }
    return nullptr;
}

void SourceListView::ListView1DragDrop(int target) {
    QTreeWidgetItem* moving = firstSelectedRow();
    // The target must be an existing row, so a drop can place a row before the last one but not
    // after it.
    if (!moving || target < 0 || target >= topLevelItemCount())
        return;
    // A copy goes in before the target, then the original leaves: the row lands just before
    // the row it was dropped on, whichever way it travelled.
    auto* copy = moving->clone();
    // With rows A B C D, moving A to target 2 gives A B A C D, then B A C D once the original
    // goes. Inserting first means `target` needs no correction for the removed row.
    insertTopLevelItem(target, copy);
    delete moving;
    copy->setSelected(false);
}

bool SourceListView::ListView1DragOver(QDropEvent* event) const {
    // The source is null for a drag from another program, so such a drag is refused here.
    return event->source() == this;
}

void SourceListView::dragEnterEvent(QDragEnterEvent* event) {
    if (ListView1DragOver(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        // An ignored drag is offered to the parent widget, which is how dropped files get past the
        // list.
        event->ignore();
    }
}

void SourceListView::dragMoveEvent(QDragMoveEvent* event) {
    // The base handler is not called, so the answer depends on the drag's source alone and not on
    // the item under the pointer.
    if (ListView1DragOver(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SourceListView::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // A drop on the empty area below the rows has no target and changes nothing.
    if (!ListView1DragOver(event) || !target) {
        event->ignore();
        return;
    }
    ListView1DragDrop(indexOfTopLevelItem(target));
    // Copy, never Move: a move would make the view delete the dragged rows once more.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void SourceListView::mouseReleaseEvent(QMouseEvent* event) {
    // The base handles the release first, so whoever receives clickedInside finds the list already
    // up to date.
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clickedInside();
}

}  // namespace tessellor::app
