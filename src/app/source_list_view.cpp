#include "app/source_list_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace tessellor::app {

namespace {

constexpr int kSizeColumnWidth = 100;

// Draws the cell borders that make the grid lines of the report view.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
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
    setItemDelegate(new GridLineDelegate(this));

    QHeaderView* columns = header();
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {1, 2}) {
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
        columns->resizeSection(column, kSizeColumnWidth);
        headerItem()->setTextAlignment(column, Qt::AlignCenter);
    }

    QFont listFont = font();
    listFont.setPointSize(14);
    setFont(listFont);
}

QTreeWidgetItem* SourceListView::appendRow(const QString& path, const QString& width,
                                           const QString& height) {
    auto* item = new QTreeWidgetItem(this, {path, width, height});
    item->setTextAlignment(1, Qt::AlignCenter);
    item->setTextAlignment(2, Qt::AlignCenter);
    return item;
}

}  // namespace tessellor::app
