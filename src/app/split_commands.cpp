// The "Split All" commands of the main window and the two splits they start.

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidgetItem>
#include <optional>

#include "app/app_info.h"
#include "app/file_dialogs.h"
#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/split_controller.h"
#include "app/split_run_report.h"
#include "app/split_runner.h"
#include "app/tile_options.h"
#include "codecs/codec_table.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "split/tile_output.h"
#include "split/tile_readout.h"

namespace tessellor::app {

namespace {

// Runs of more tiles than this are confirmed first.
constexpr long long kAskAboveTiles = 1000;

std::string toLocalBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// The tiles `job` writes for the listed rows that have a size.
long long plannedTiles(const SourceListView& list, const split::SplitJob& job) {
    long long total = 0;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        if (const auto size = SourceListView::shownSize(list.topLevelItem(i)))
            total += split::plannedTileCount(job, size->width, size->height);
    }
    return total;
}

}  // namespace

split::SplitJob TAppForm::splitJob(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                                   int IgnoreLeft, int IgnoreRight) const {
    split::SplitJob job;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        job.sources.push_back(SourceListView::pathOf(ListView1->topLevelItem(i)));
    }
    job.folder = toLocalBytes(foldername);
    job.margins = {IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight};
    job.numberPadding = AddNumberPadding1->isChecked();
    if (const QString extension = outputExtension(); !extension.isEmpty())
        job.outputExtension = extension.toStdString();
    job.encoderOptions.quality = quality();
    job.orient = orient();
    job.keepDetails = KeepSourceDetails1->isChecked();
    m_tileOptions->applyTo(job);
    m_tileOptions->applyToRun(job);
    return job;
}

void TAppForm::runAndReport(split::SplitJob job, const QString& foldername) {
    const std::string folderText = foldername.toStdString();
    std::vector<SplitController::Row> rows;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListView1->topLevelItem(i);
        rows.push_back({SourceListView::pathOf(row), row->text(0).toStdString(),
                        SourceListView::isUnreadable(row)});
    }
    SplitController controller(std::move(rows), folderText);
    // Rows known to be unreadable are left out, once the user has seen which.
    if (const std::string question = controller.unreadableQuestion(); !question.empty()) {
        if (controller.sourceCount() == 0) {
            platform::showMessage(
                "Warning",
                "No listed picture can be read:\r" + pictureLines(controller.unreadable()),
                platform::MessageIcon::Warning);
            return;
        }
        if (!platform::askYesNo("Confirm", question))
            return;
    }
    job.sources = controller.sources();
    const long long planned = plannedTiles(*ListView1, job);
    if (planned > kAskAboveTiles &&
        !platform::askYesNo("Confirm", split::largeRunQuestion(planned, folderText)))
        return;
    // The rows hold the file system's own bytes; each picture is read as it is cut, its rows
    // decoded as MyBitmap would decode them.
    const auto open = [](const std::string& path, codecs::Orient orient) {
        return codecs::openPictureRows(path, orient);
    };
    // The error box a failure always showed, with the choice to go on past the picture.
    const auto ask = [](const std::string& message) {
        const std::size_t chosen =
            platform::chooseMessageButton(kApplicationTitle, message, platform::MessageIcon::Error,
                                          {"Skip", "Skip All", "Stop"}, 2);
        return chosen == 0   ? FailureChoice::skip
               : chosen == 1 ? FailureChoice::skipAll
                             : FailureChoice::stop;
    };
    const SplitOutcome outcome =
        runSplitWithProgress(this, job, open, planned,
                             [&controller, &ask](std::size_t index, const std::string& message) {
                                 return controller.pictureFailed(index, message, ask);
                             });
    if (outcome.end == SplitOutcome::End::Abandoned || outcome.end == SplitOutcome::End::Failed)
        return;  // the program is closing, or the user has seen the error and stopped
    const bool completed = outcome.end == SplitOutcome::End::Completed;
    const SplitRunReport report = controller.report(outcome.tiles, outcome.renamed, outcome.skipped,
                                                    outcome.pictures, outcome.lossless);
    std::string text = completed
                           ? report.completionMessage()
                           : report.stoppedMessage(controller.shownFileName(outcome.stoppedIn));
    if (job.manifestPath)
        text += "\r\rManifest: " + *job.manifestPath;
    if (platform::showMessageWithAction(completed ? "Success" : "Stopped", text,
                                        platform::MessageIcon::Information, "Open Folder") &&
        !platform::openFileInDefaultViewer(job.folder)) {
        // A folder's default program is the file manager, which then shows the tiles; without
        // one, the folder is named so the user can go there.
        platform::showMessage(
            "Warning",
            "No program on this system opens folders. The tiles are in:\r\r" + folderText,
            platform::MessageIcon::Warning);
    }
}

void TAppForm::watchTileReadouts() {
    m_readoutUpdate = new QTimer(this);
    m_readoutUpdate->setSingleShot(true);
    m_readoutUpdate->setInterval(0);
    connect(m_readoutUpdate, &QTimer::timeout, this, &TAppForm::showTileReadouts);
    // Changes come in bursts (a folder of rows, a preset of several values): one redraw each.
    // The timer is the receiver, not the window: the list resets its model while the window
    // is being taken down, when nothing of the window may be touched any more.
    QTimer* const timer = m_readoutUpdate;
    const auto later = qOverload<>(&QTimer::start);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, timer, later);
    connect(ListView1->model(), &QAbstractItemModel::dataChanged, timer, later);
    connect(ListView1->model(), &QAbstractItemModel::rowsRemoved, timer, later);
    connect(ListView1->model(), &QAbstractItemModel::modelReset, timer, later);
    for (SpinEdit* spin : {SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEditTop, SpinEditBottom,
                           SpinEditLeft, SpinEditRight, SpinEditAcross, SpinEditDpi})
        connect(spin, &QSpinBox::valueChanged, timer, later);
    connect(MakeOutputSizesEqual, &QCheckBox::toggled, timer, later);
    for (QDoubleSpinBox* box : {PaperWidth1, PaperHeight1, SpinEditGlue})
        connect(box, &QDoubleSpinBox::valueChanged, timer, later);
    connect(Orientation1, &QComboBox::currentIndexChanged, timer, later);
    connect(ByAcross1, &QRadioButton::toggled, timer, later);
    connect(m_tileOptions, &TileOptions::changed, timer, later);
    // The options line names the window's own tile choices as well.
    connect(OutputFormatGroup, &QActionGroup::triggered, timer, later);
    for (QAction* choice : {Quality1, AddNumberPadding1, ApplyOrientation1, KeepSourceDetails1})
        connect(choice, &QAction::changed, timer, later);
    // With the tile shape the margins move the kept area, which the preview shows.
    for (SpinEdit* margin : {SpinEditTop, SpinEditBottom, SpinEditLeft, SpinEditRight}) {
        connect(margin, &QSpinBox::valueChanged, this, [this] {
            if (CropToTileShape1->isChecked())
                CizgileriGoster();
        });
    }
}

QTreeWidgetItem* TAppForm::readoutRow() const {
    QTreeWidgetItem* row = ListView1->firstSelectedRow();
    return row ? row : ListView1->topLevelItem(0);
}

void TAppForm::showTileReadouts() {
    OutputChoices output;
    if (const QAction* format = OutputFormatGroup->checkedAction();
        format && format != SameAsSource1)
        output.format = format->text().toStdString();
    output.quality = quality();
    output.firstQuality = codecs::tileQuality().standard;
    output.numberPadding = AddNumberPadding1->isChecked();
    output.upright = ApplyOrientation1->isChecked();
    output.keepDetails = KeepSourceDetails1->isChecked();
    const QString line = QString::fromStdString(tileOptionsLine(output, *m_tileOptions));
    TileOptionsLine1->setText(line);
    TileOptionsLine1->setVisible(!line.isEmpty());

    const QTreeWidgetItem* row = readoutRow();
    const std::optional<codecs::PictureSize> size =
        row ? SourceListView::shownSize(row) : std::nullopt;
    const auto show = [&](QLabel* label, split::SplitJob job) {
        // The margins the split will take, whether their group is shown or not.
        job.margins = {SpinEditTop->value(), SpinEditBottom->value(), SpinEditLeft->value(),
                       SpinEditRight->value()};
        m_tileOptions->applyTo(job);
        // Which tiles are cut without loss, and where snapped lines go, from the header.
        job.keepDetails = KeepSourceDetails1->isChecked();
        job.orient = orient();
        // The tiles' format, the source's unless another is chosen, tells what they store.
        if (const QString extension = outputExtension(); !extension.isEmpty())
            job.outputExtension = extension.toStdString();
        else if (row)
            job.outputExtension = split::OutputExtension(SourceListView::pathOf(row));
        const std::optional<codecs::CutGrid> grid =
            size ? split::losslessGrid(job, SourceListView::pathOf(row)) : std::nullopt;
        label->setText(
            size ? QString::fromStdString(split::tileReadout(job, size->width, size->height, grid))
                 : QString());
    };
    split::SplitJob grid;
    grid.layout = split::GridSettings{SpinEdit1->value(), SpinEdit2->value(),
                                      MakeOutputSizesEqual->isChecked(), Inverse1->isChecked()};
    grid.cropTo = m_tileOptions->cropShape();
    show(TileReadout1, grid);
    split::SplitJob dimensions;
    dimensions.layout = split::DimensionSettings{SpinEdit3->value(), SpinEdit4->value()};
    dimensions.edges = m_tileOptions->edges();
    show(TileReadout2, dimensions);
    split::SplitJob poster;
    poster.paper = paperSettings();
    show(TileReadout3, poster);
}

void TAppForm::SplitByGridToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                                   int IgnoreLeft, int IgnoreRight) {
    split::SplitJob job = splitJob(foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight);
    job.layout = split::GridSettings{SpinEdit1->value(), SpinEdit2->value(),
                                     MakeOutputSizesEqual->isChecked(), Inverse1->isChecked()};
    job.cropTo = m_tileOptions->cropShape();
    runAndReport(job, foldername);
}

void TAppForm::SplitByDimensionsToFolder(const QString& foldername, int SplitWidth, int SplitHeight,
                                         int IgnoreTop, int IgnoreBottom, int IgnoreLeft,
                                         int IgnoreRight) {
    split::SplitJob job = splitJob(foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight);
    job.layout = split::DimensionSettings{SplitWidth, SplitHeight};
    job.edges = m_tileOptions->edges();
    runAndReport(job, foldername);
}

void TAppForm::SplitByPaperToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                                    int IgnoreLeft, int IgnoreRight) {
    split::SplitJob job = splitJob(foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight);
    job.paper = paperSettings();
    // A poster overlaps by its glue margin alone.
    job.overlap = 0;
    job.overlapBothSides = false;
    runAndReport(job, foldername);
}

std::optional<QString> TAppForm::chooseOutputFolder() {
    if (ListView1->topLevelItemCount() == 0) {
        platform::showMessage("Warning", "Please add source files!",
                              platform::MessageIcon::Warning);
        return std::nullopt;
    }
    const auto folders = m_dialogs->chooseFolders(this, LastFolder(), false);
    if (!folders)
        return std::nullopt;
    LastFolder() = folders->front();
    return LastFolder();
}

void TAppForm::Button1Click() {
    const auto folder = chooseOutputFolder();
    if (!folder)
        return;
    const int top = SpinEditTop->readValue();
    const int bottom = SpinEditBottom->readValue();
    const int left = SpinEditLeft->readValue();
    const int right = SpinEditRight->readValue();
    SpinEdit1->readValue();
    SpinEdit2->readValue();
    SplitByGridToFolder(*folder, top, bottom, left, right);
}

void TAppForm::Button2Click() {
    const auto folder = chooseOutputFolder();
    if (!folder)
        return;
    const int width = SpinEdit3->readValue();
    const int height = SpinEdit4->readValue();
    const int top = SpinEditTop->readValue();
    const int bottom = SpinEditBottom->readValue();
    const int left = SpinEditLeft->readValue();
    const int right = SpinEditRight->readValue();
    SplitByDimensionsToFolder(*folder, width, height, top, bottom, left, right);
}

void TAppForm::Button3Click() {
    const auto folder = chooseOutputFolder();
    if (!folder)
        return;
    SpinEditAcross->readValue();
    SpinEditDpi->readValue();
    const int top = SpinEditTop->readValue();
    const int bottom = SpinEditBottom->readValue();
    const int left = SpinEditLeft->readValue();
    const int right = SpinEditRight->readValue();
    SplitByPaperToFolder(*folder, top, bottom, left, right);
}

}  // namespace tessellor::app
