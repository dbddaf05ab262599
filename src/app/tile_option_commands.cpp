// The main window's choices that shape tiles on every page (overlap, edge tiles, names, the
// manifest, the tile shape) and the "Split by Paper" page.

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/spin_edit.h"
#include "app/tessellor_application.h"
#include "app/tile_options.h"
#include "codecs/codec_table.h"
#include "platform/message_box.h"
#include "split/paper_layout.h"

namespace tessellor::app {

namespace {

constexpr int kSpinMaximum = 999999999;
constexpr double kMaxPaperMm = 9999;

QDoubleSpinBox* makeMillimetres(QWidget* parent, const char* objectName, double minimum,
                                double value) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setDecimals(1);
    // The range comes before the value, since the box clamps to the range it has: with the default
    // maximum of 99.99, a width of 210 would be lost.
    box->setRange(minimum, kMaxPaperMm);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" mm"));
    return box;
}

SpinEdit* makeSpin(QWidget* parent, const char* objectName, int minimum, int maximum, int value) {
    auto* spin = new SpinEdit(minimum, maximum, value, parent);
    spin->setObjectName(QLatin1String(objectName));
    return spin;
}

}  // namespace

// The form keeps no copy of these settings: this and the accessors below pass straight through to
// m_tileOptions, so the menu, the dialogs and the cutting code read the same values.
int TAppForm::overlap() const {
    return m_tileOptions->overlap();
}

bool TAppForm::overlapBothSides() const {
    return m_tileOptions->overlapBothSides();
}

void TAppForm::setOverlap(int pixels, bool bothSides) {
    m_tileOptions->setOverlap(pixels, bothSides);
}

QString TAppForm::namePattern() const {
    return QString::fromStdString(m_tileOptions->namePattern());
}

split::TileShape TAppForm::tileShape() const {
    return m_tileOptions->tileShape();
}

void TAppForm::setTileShape(split::TileShape shape) {
    m_tileOptions->setTileShape(shape);
}

// Ties the menu items and the options together in both directions: a toggled item writes its value
// to the options, and their changed signal sets the ticks again from what they hold. setChecked
// signals only when the tick really changes, which lets the exchange settle.
void TAppForm::wireTileOptions() {
    TileOptions* const options = m_tileOptions;
    // A tick set by the options signals back, with the value they already hold.
    const auto onTick = [options](QAction* item, auto take) {
        // With the options as the context object, the connection ends when they are destroyed, so
        // a late toggle cannot reach them through the captured pointer.
        connect(item, &QAction::toggled, options, [take](bool on) { take(on); });
    };
    for (const auto& entry : {std::pair{KeepSmaller1, split::EdgeTiles::keep},
                              {PadToFullSize1, split::EdgeTiles::pad},
                              {LeaveOut1, split::EdgeTiles::drop}}) {
        onTick(entry.first, [options, edges = entry.second](bool on) {
            // Only the item switched on writes its value; one switched off does not tell which
            // choice takes its place.
            if (on)
                options->setEdges(edges);
        });
    }
    for (const auto& entry :
         {std::pair{Rename1, split::ExistingTiles::rename}, {Skip1, split::ExistingTiles::skip}}) {
        onTick(entry.first, [options, existing = entry.second](bool on) {
            if (on)
                options->setExisting(existing);
        });
    }
    onTick(WriteManifest1, [options](bool on) { options->setWriteManifest(on); });
    onTick(CropToTileShape1, [options](bool on) { options->setCropToShape(on); });
    onTick(SnapLinesToJpegBlocks1, [options](bool on) { options->setSnapToBlocks(on); });
    connect(options, &TileOptions::changed, this, [this] {
        const TileOptions& shown = *m_tileOptions;
        (shown.edges() == split::EdgeTiles::pad    ? PadToFullSize1
         : shown.edges() == split::EdgeTiles::drop ? LeaveOut1
                                                   : KeepSmaller1)
            ->setChecked(true);
        (shown.existing() == split::ExistingTiles::skip ? Skip1 : Rename1)->setChecked(true);
        WriteManifest1->setChecked(shown.writeManifest());
        CropToTileShape1->setChecked(shown.cropToShape());
        SnapLinesToJpegBlocks1->setChecked(shown.snapToBlocks());
    });
    // The preview's shading and snapped lines follow at once: a preset's shape, the crop, the
    // snap.
    connect(options, &TileOptions::tilesChanged, this, [this] {
        // Caught here so that a failed redraw does not unwind through the code that changed the
        // option. ResetTileOptions1Click, for one, still has the margins and the other choices to
        // reset after the options.
        try {
            redrawShown();
        } catch (const std::exception& error) {
            showErrorBox(error);
        }
    });
}

void TAppForm::Overlap1Click() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OverlapDialog"));
    dialog.setWindowTitle(tr("Overlap"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(tr("Pixels each tile reaches into its right and lower neighbours:"), &dialog));
    SpinEdit* pixels = makeSpin(&dialog, "OverlapPixels1", 0, kSpinMaximum, overlap());
    layout->addWidget(pixels);
    auto* bothSides = new QCheckBox(tr("Both sides: into the left and upper ones too"), &dialog);
    bothSides->setObjectName(QStringLiteral("OverlapBothSides1"));
    bothSides->setChecked(overlapBothSides());
    layout->addWidget(bothSides);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The dialog is on the stack and owns its widgets, so both can still be read after it has
    // closed. Any result but Accepted leaves the overlap as it was.
    if (m_runDialog(dialog) == QDialog::Accepted)
        setOverlap(pixels->readValue(), bothSides->isChecked());
}

void TAppForm::Pattern1Click() {
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PatternDialog"));
    dialog.setWindowTitle(tr("Name Pattern"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(
        tr("Tile names from {base}, {n}, {row}, {col}, {x}, {y} and {ext}.\n"
           "The extension follows unless {ext} is in the pattern. At first: {base}-{n}"));
    dialog.setTextValue(namePattern());
    if (m_runDialog(dialog) != QDialog::Accepted)
        return;
    // The error comes back as text, empty when there is none. After a warning the dialog is not
    // opened again; the user has to choose the command once more.
    const std::string error = m_tileOptions->setNamePattern(dialog.textValue().toStdString());
    if (!error.empty())
        platform::showMessage("Warning", error, platform::MessageIcon::Warning);
}

void TAppForm::ResetTileOptions1Click() {
    // The options redraw what the preview shows as they change.
    m_tileOptions->reset();
    // The margins shape tiles whether their group is shown or not.
    for (SpinEdit* margin : {SpinEditLeft, SpinEditRight, SpinEditTop, SpinEditBottom})
        margin->setValue(0);
    SameAsSource1->setChecked(true);
    Quality1->setData(QVariant());  // as the source
    AddNumberPadding1->setChecked(true);
    KeepSourceDetails1->setChecked(true);
    // Setting the tick from code does not count as a click, so the click handler is called by
    // hand. When the tick is already there, both are skipped and a needless redraw is saved.
    if (!ApplyOrientation1->isChecked()) {
        ApplyOrientation1->setChecked(true);
        ApplyOrientation1Click();  // redraws the preview too
    }
    // Started last, so that the readout finds all the settings above at their reset values.
    m_readoutUpdate->start();
}

// Builds the page and its controls, then hands it to PageControl1, which owns it from addTab on.
// The signals that redraw the preview are connected in watchPaperPage, which uses these controls
// and so has to run after this.
void TAppForm::createPaperPage() {
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    // One row, as on the other pages, so that the pages keep their height.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    PaperSize1 = new QComboBox(TabSheet3);
    PaperSize1->setObjectName(QStringLiteral("PaperSize1"));
    // The entries keep the order of paperSizes(), with Custom after them, so a combo index is also
    // an index into that table and Custom's equals the table's size. PaperSize1Change relies on
    // this; an entry put in between would shift the sizes.
    for (const split::PaperSize& size : split::paperSizes())
        PaperSize1->addItem(QString::fromUtf8(size.name.data(), size.name.size()));
    PaperSize1->addItem(tr("Custom"));
    // The size in millimetres, upright; shown for a custom paper only.
    PaperWidth1 = makeMillimetres(TabSheet3, "PaperWidth1", 1, 210);
    PaperHeight1 = makeMillimetres(TabSheet3, "PaperHeight1", 1, 297);
    // Hidden but still in use: paperSettings reads the size from these two boxes for a listed
    // paper as well, so they must always hold the current one.
    PaperWidth1->setEnabled(false);
    PaperHeight1->setEnabled(false);
    PaperWidth1->hide();
    PaperHeight1->hide();
    Orientation1 = new QComboBox(TabSheet3);
    Orientation1->setObjectName(QStringLiteral("Orientation1"));
    // The order matters: paperSettings takes index 1 as landscape.
    Orientation1->addItems({tr("Portrait"), tr("Landscape")});
    ByAcross1 = new QRadioButton(tr("Across:"), TabSheet3);
    ByAcross1->setObjectName(QStringLiteral("ByAcross1"));
    // Both radio buttons have the same parent, so Qt makes them exclusive without a button group,
    // and the state of this one tells which is chosen.
    ByAcross1->setChecked(true);
    // The minimum of 1 keeps a real count apart from the 0 that paperSettings passes when the dpi
    // is chosen instead.
    SpinEditAcross = makeSpin(TabSheet3, "SpinEditAcross", 1, 10000, 3);
    ByResolution1 = new QRadioButton(tr("dpi:"), TabSheet3);
    ByResolution1->setObjectName(QStringLiteral("ByResolution1"));
    SpinEditDpi = makeSpin(TabSheet3, "SpinEditDpi", 1, 100000, 150);
    SpinEditGlue = makeMillimetres(TabSheet3, "SpinEditGlue", 0, 5);
    auto* glue = new QLabel(tr("Glue:"), TabSheet3);
    glue->setBuddy(SpinEditGlue);
    Button3 =
        new QPushButton(QIcon(QStringLiteral(":/icons/split.svg")), tr("Split All"), TabSheet3);
    Button3->setObjectName(QStringLiteral("Button3"));
    QFont bold = Button3->font();
    bold.setBold(true);
    Button3->setFont(bold);
    // The element type is spelled out because the controls are of different classes. Their order
    // here is their order on the page, from left to right.
    for (QWidget* control : std::initializer_list<QWidget*>{
             PaperSize1, PaperWidth1, PaperHeight1, Orientation1, ByAcross1, SpinEditAcross,
             ByResolution1, SpinEditDpi, glue, SpinEditGlue})
        row->addWidget(control);
    row->addStretch(1);
    row->addWidget(Button3);

    auto* column = new QVBoxLayout(TabSheet3);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The row was made without a parent; this gives it to the column, and with it the page.
    column->addLayout(row);
    TileReadout3 = new QLabel(TabSheet3);
    TileReadout3->setObjectName(QStringLiteral("TileReadout3"));
    TileReadout3->setTextFormat(Qt::PlainText);
    TileReadout3->setContentsMargins(10, 0, 10, 2);
    // Ignored across, so that a long readout is clipped instead of forcing the window wider.
    TileReadout3->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(TileReadout3);
    PageControl1->addTab(TabSheet3, QIcon(QStringLiteral(":/icons/split.svg")),
                         tr("Split by Paper"));

    PaperSize1->setToolTip(tr("Paper size; Custom takes a width and height in millimetres"));
    ByAcross1->setToolTip(tr("Print the picture this many sheets wide; the rows follow"));
    ByResolution1->setToolTip(
        tr("Print at this many dots per inch, on as many sheets as it takes"));
    SpinEditGlue->setToolTip(
        tr("Glue margin: how far each sheet runs under its right and lower neighbours"));
    Button3->setToolTip(tr("Split every listed picture (Ctrl+G)"));
}

bool TAppForm::previewsPaper() const {
    return PageControl1->currentWidget() == TabSheet3;
}

// Works out the sheets for a picture of this size and passes them to the preview. On any other
// page the list stays empty but is passed on all the same, so that sheets from the paper page do
// not linger.
void TAppForm::showPaperSheets(int width, int height) {
    std::vector<PreviewImage::Sheet> sheets;
    if (previewsPaper()) {
        // Filled by position, as top, bottom, left, right. All four are plain numbers, so a
        // swapped pair would compile without a word.
        const split::Margins margins{SpinEditTop->value(), SpinEditBottom->value(),
                                     SpinEditLeft->value(), SpinEditRight->value()};
        const auto rect = [](const split::TileRect& r) {
            // QRect takes a width and a height, not the right and lower edges: a sheet from 100
            // that is 50 wide covers pixels 100 to 149.
            return QRect(r.left, r.top, r.width(), r.height());
        };
        for (const split::PosterSheet& sheet :
             split::posterSheets(paperSettings(), margins, width, height))
            sheets.push_back({rect(sheet.sheet), rect(sheet.rightGlue), rect(sheet.lowerGlue)});
    }
    Image1->setSheets(QSize(width, height), std::move(sheets));
}

void TAppForm::watchPaperPage() {
    // Values change in bursts (a paper size sets both sides): one redraw each. The margins move
    // the sheets, and the area a grid cropped to the tile shape keeps.
    auto* later = new QTimer(this);
    later->setSingleShot(true);
    // Zero means as soon as control is back in the event loop. Starting a running timer only
    // restarts it, so when PaperSize1Change sets the width and then the height, one timeout
    // follows and sees both.
    later->setInterval(0);
    connect(later, &QTimer::timeout, this, [this] {
        // Away from the paper page, a redraw is worth its time only when the pending cut has
        // something to shade.
        if (!previewsPaper() && !pendingCut().shading(1, 1))
            return;
        try {
            redrawShown();
        } catch (const std::exception& error) {
            showErrorBox(error);
        }
    });
    // Picks the start() that takes no argument. The signals below carry the new value, and
    // start(int) would take it as the delay: 150 dpi would become 150 ms.
    const auto start = qOverload<>(&QTimer::start);
    for (QDoubleSpinBox* box : {PaperWidth1, PaperHeight1, SpinEditGlue})
        connect(box, &QDoubleSpinBox::valueChanged, later, start);
    for (SpinEdit* spin :
         {SpinEditAcross, SpinEditDpi, SpinEditTop, SpinEditBottom, SpinEditLeft, SpinEditRight})
        connect(spin, &QSpinBox::valueChanged, later, start);
    for (QComboBox* box : {PaperSize1, Orientation1})
        connect(box, &QComboBox::currentIndexChanged, later, start);
    // One of the two buttons is enough, since choosing either one flips this one.
    connect(ByAcross1, &QRadioButton::toggled, later, start);
    // The grid's lines and the paper's sheets are different drawings, and only the grid page
    // crops: a page switch that changes either redraws what the preview shows.
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this, shownPaper = false](int) mutable {
                // shownPaper lives in the lambda and holds the answer from the last switch. It
                // begins as false, so the first move to the paper page redraws; a move between two
                // other pages does so only while cropping is on.
                const bool paper = previewsPaper();
                if (paper != shownPaper || m_tileOptions->cropToShape()) {
                    try {
                        redrawShown();
                    } catch (const std::exception& error) {
                        showErrorBox(error);
                    }
                }
                // Reached even when the redraw failed, as the error was caught above, so the next
                // switch still compares with the page really left.
                shownPaper = paper;
            });
}

void TAppForm::PaperSize1Change() {
    const auto& sizes = split::paperSizes();
    // With nothing selected the index is -1, which becomes a huge number here and so counts as
    // custom instead of reading outside the table.
    const auto index = static_cast<std::size_t>(PaperSize1->currentIndex());
    const bool custom = index >= sizes.size();
    PaperWidth1->setEnabled(custom);
    PaperHeight1->setEnabled(custom);
    PaperWidth1->setVisible(custom);
    PaperHeight1->setVisible(custom);
    // Choosing Custom leaves the boxes alone, so the user starts from the size chosen last.
    if (!custom) {
        // The boxes keep one decimal, so a listed size reaches paperSettings rounded to a tenth of
        // a millimetre.
        PaperWidth1->setValue(sizes[index].widthMm);
        PaperHeight1->setValue(sizes[index].heightMm);
    }
}

// Gathers the page's controls into the settings from which the sheets are laid out. It reads them
// afresh on each call, so there is no stored copy to keep in step.
split::PaperSettings TAppForm::paperSettings() const {
    split::PaperSettings paper;
    paper.widthMm = PaperWidth1->value();
    paper.heightMm = PaperHeight1->value();
    // The boxes hold the size upright, so landscape turns 210 by 297 into 297 by 210. A custom
    // size is swapped in the same way, even if it was typed wider than high.
    if (Orientation1->currentIndex() == 1)
        std::swap(paper.widthMm, paper.heightMm);
    // An across of 0 stands for the choice of dpi. The resolution is filled in either way, so this
    // field alone carries which of the two was chosen.
    paper.across = ByAcross1->isChecked() ? SpinEditAcross->value() : 0;
    paper.dotsPerInch = SpinEditDpi->value();
    paper.glueMm = SpinEditGlue->value();
    return paper;
}

}  // namespace tessellor::app
