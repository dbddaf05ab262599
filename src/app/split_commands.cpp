// The "Split All" commands of the main window and the two splits they start.

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QStringList>
#include <QTabWidget>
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

// encodeName follows the system's file name encoding, while toStdString would give UTF-8 whatever
// the system uses.
std::string toLocalBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// The listed rows a run cuts, with the sizes they show: all but those known to be unreadable.
std::vector<CutRow> readableRows(const SourceListView& list) {
    std::vector<CutRow> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list.topLevelItem(i);
        if (!SourceListView::isUnreadable(row))
            rows.push_back({SourceListView::pathOf(row), SourceListView::shownSize(row)});
    }
    return rows;
}

}  // namespace

// Takes one snapshot of the controls. Both the readouts and splitJob start from it, so what is
// shown and what is cut rest on the same settings. The spin boxes are read with value(), which
// does not settle typed text; the button handlers call readValue first for that reason.
PendingCut TAppForm::pendingCut() const {
    PendingCut cut;
    const QWidget* page = PageControl1->currentWidget();
    // Any page other than the paper and dimensions tabs counts as the grid.
    cut.page = page == TabSheet3   ? CutPage::paper
               : page == TabSheet2 ? CutPage::dimensions
                                   : CutPage::grid;
    cut.grid = {SpinEdit1->value(), SpinEdit2->value(), MakeOutputSizesEqual->isChecked(),
                Inverse1->isChecked()};
    cut.dimensions = {SpinEdit3->value(), SpinEdit4->value()};
    cut.paper = paperSettings();
    // The margins the split will take, whether their group is shown or not.
    cut.margins = {SpinEditTop->value(), SpinEditBottom->value(), SpinEditLeft->value(),
                   SpinEditRight->value()};
    TileChoices& choices = cut.choices;
    // With no format checked, or with SameAsSource1 checked, format and extension keep the
    // defaults of TileChoices.
    if (const QAction* format = OutputFormatGroup->checkedAction();
        format && format != SameAsSource1) {
        choices.format = format->text().toStdString();
        choices.extension = format->data().toString().toStdString();
    }
    choices.quality = quality();
    choices.numberPadding = AddNumberPadding1->isChecked();
    choices.upright = ApplyOrientation1->isChecked();
    choices.keepDetails = KeepSourceDetails1->isChecked();
    m_tileOptions->fill(choices);
    cut.preset = m_socialPreset;
    // An empty list has no readout row, and cut.row then stays unset.
    if (const QTreeWidgetItem* row = readoutRow())
        cut.row = CutRow{SourceListView::pathOf(row), SourceListView::shownSize(row)};
    return cut;
}

// Builds the job for `page`, which need not be the tab in front. The margins passed in replace
// those of the snapshot; the other settings come from the controls.
split::SplitJob TAppForm::splitJob(CutPage page, const QString& foldername, int IgnoreTop,
                                   int IgnoreBottom, int IgnoreLeft, int IgnoreRight) const {
    PendingCut cut = pendingCut();
    cut.margins = {IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight};
    std::vector<std::string> sources;
    // Takes every listed row, unreadable ones too; runAndReport replaces this list with the
    // readable ones before cutting.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        sources.push_back(SourceListView::pathOf(ListView1->topLevelItem(i)));
    return cut.run(page, std::move(sources), toLocalBytes(foldername));
}

// Carries a run from its questions to its closing message: unreadable rows first, then the size of
// the run, then the cutting and the report. A "no" to either question returns before anything is
// cut. `job` is taken by value because its sources are replaced here.
void TAppForm::runAndReport(split::SplitJob job, const QString& foldername) {
    const std::string folderText = foldername.toStdString();
    std::vector<SplitController::Row> rows;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListView1->topLevelItem(i);
        // The path identifies the file and the caption names it in messages; the two may differ
        // when a name is not valid text.
        rows.push_back({SourceListView::pathOf(row), row->text(0).toStdString(),
                        SourceListView::isUnreadable(row)});
    }
    // The controller works on its own copy of the rows, so its indexes and names stay the same
    // whatever happens to the list during the run.
    SplitController controller(std::move(rows), folderText);
    // Rows known to be unreadable are left out, once the user has seen which.
    if (const std::string question = controller.unreadableQuestion(); !question.empty()) {
        // With nothing left to cut there is no choice to offer, so a warning takes the place of
        // the question.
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
    // Must be the controller's list in its own order: pictureFailed turns a source's index back
    // into a row by that order.
    job.sources = controller.sources();
    const TileCount count = countTiles(job, readableRows(*ListView1), split::nameTaken);
    // Exactly 1000 tiles start without a question, 1001 ask. The test comes first, so smaller runs
    // never open the box.
    if (count.toWrite() > kAskAboveTiles &&
        !platform::askYesNo("Confirm", largeRunQuestion(count, folderText)))
        return;
    const long long planned = count.planned;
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
        // Only the first two buttons go on. Any other result means stop, so an unexpected answer
        // ends the run and does not pass over pictures.
        return chosen == 0   ? FailureChoice::skip
               : chosen == 1 ? FailureChoice::skipAll
                             : FailureChoice::stop;
    };
    // The callback holds the controller and `ask` by reference; both outlive this call, which
    // returns only with the outcome. Each failure it passes over is recorded in the controller, so
    // the report has to be made afterwards.
    const SplitOutcome outcome =
        runSplitWithProgress(this, job, open, planned,
                             [&controller, &ask](std::size_t index, const std::string& message) {
                                 return controller.pictureFailed(index, message, ask);
                             });
    if (outcome.end == SplitOutcome::End::Abandoned)
        return;  // the program is closing
    const bool completed = outcome.end == SplitOutcome::End::Completed;
    // outcome.skipped becomes the report's `existing` count. The report's own `skipped` list is a
    // different thing: the names of pictures left out or passed over, which the controller adds.
    const SplitRunReport report = controller.report(outcome.tiles, outcome.renamed, outcome.skipped,
                                                    outcome.pictures, outcome.lossless);
    const std::string stoppedIn = controller.shownFileName(outcome.stoppedIn);
    // A run the user stopped at a failing picture ends with what it wrote, as any stopped run.
    std::string text = completed ? report.completionMessage()
                       : outcome.end == SplitOutcome::End::Failed
                           ? report.failedMessage(stoppedIn)
                           : report.stoppedMessage(stoppedIn);
    // Added whatever the ending, so a stopped run names its manifest too.
    if (job.manifestPath)
        text += "\r\rManifest: " + *job.manifestPath;
    // The folder is opened only when the message call returns true, and the warning appears only
    // when that opening fails.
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
    // A zero interval fires once control is back in the event loop. Starting a timer that is
    // already waiting only restarts it, so ten changes made in one go lead to a single timeout.
    m_readoutUpdate->setSingleShot(true);
    m_readoutUpdate->setInterval(0);
    connect(m_readoutUpdate, &QTimer::timeout, this, &TAppForm::showTileReadouts);
    // Changes come in bursts (a folder of rows, a preset of several values): one redraw each.
    // The timer is the receiver, not the window: the list resets its model while the window
    // is being taken down, when nothing of the window may be touched any more.
    QTimer* const timer = m_readoutUpdate;
    // The overload without arguments has to be named: with start(int), the number sent by
    // valueChanged would be taken as the timer's interval.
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
    // `changed` also reports a new caption or other property of the action, not just a new check
    // mark.
    for (QAction* choice : {Quality1, AddNumberPadding1, ApplyOrientation1, KeepSourceDetails1})
        connect(choice, &QAction::changed, timer, later);
    connect(Inverse1, &QCheckBox::toggled, timer, later);  // the order of posting
    connect(PageControl1, &QTabWidget::currentChanged, timer, later);
}

// Picks the row the readouts speak of: the previewed one, else the first selected, else the top
// row. A previewed path that is no longer listed falls through to the other two, and an empty list
// gives null.
QTreeWidgetItem* TAppForm::readoutRow() const {
    if (!m_previewedPath.empty()) {
        for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = ListView1->topLevelItem(i);
            // Paths are compared as bytes; when a file is listed twice, the upper row is taken.
            if (SourceListView::pathOf(row) == m_previewedPath)
                return row;
        }
    }
    QTreeWidgetItem* row = ListView1->firstSelectedRow();
    return row ? row : ListView1->topLevelItem(0);
}

// Fills every page's readout from a single snapshot, so the pages agree with one another and a
// hidden tab is already current when it is opened.
void TAppForm::showTileReadouts() {
    const PendingCut cut = pendingCut();
    const QString line = QString::fromStdString(cut.optionsLine());
    TileOptionsLine1->setText(line);
    TileOptionsLine1->setVisible(!line.isEmpty());
    TileReadout1->setText(QString::fromStdString(cut.readout(CutPage::grid)));
    TileReadout2->setText(QString::fromStdString(cut.readout(CutPage::dimensions)));
    TileReadout3->setText(QString::fromStdString(cut.readout(CutPage::paper)));

    const std::optional<SocialHint> hint = cut.socialHint();
    QStringList parts;
    if (hint && !hint->crop.empty()) {
        // The text goes into a label together with a link, so it is escaped to keep characters
        // such as < and & from being read as markup.
        const QString crop = QString::fromStdString(hint->crop).toHtmlEscaped();
        // When cropping is already on, the sentence merely states it; otherwise it ends with a
        // link that offers the option.
        parts << (cut.choices.cropToShape
                      ? crop + QLatin1Char('.')
                      : tr("%1; <a href=\"crop\">Crop to Tile Shape</a> cuts them so.").arg(crop));
    }
    if (hint)
        parts << QString::fromStdString(hint->order).toHtmlEscaped();
    SocialHint1->setText(parts.join(QLatin1Char(' ')));
    // With neither a crop sentence nor an order of posting, the label is hidden so that it leaves
    // no empty line.
    SocialHint1->setVisible(!parts.isEmpty());
}

// Only the margins are arguments; the grid's own settings are read from the controls, which must
// hold settled values by now.
void TAppForm::SplitByGridToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                                   int IgnoreLeft, int IgnoreRight) {
    runAndReport(
        splitJob(CutPage::grid, foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight),
        foldername);
}

void TAppForm::SplitByDimensionsToFolder(const QString& foldername, int SplitWidth, int SplitHeight,
                                         int IgnoreTop, int IgnoreBottom, int IgnoreLeft,
                                         int IgnoreRight) {
    split::SplitJob job =
        splitJob(CutPage::dimensions, foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight);
    // The width and height passed in replace the layout built from the controls, so the arguments
    // decide even if the boxes say otherwise.
    job.layout = split::DimensionSettings{SplitWidth, SplitHeight};
    runAndReport(job, foldername);
}

// As with the grid, the margins are passed in while the paper settings come from the controls.
void TAppForm::SplitByPaperToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                                    int IgnoreLeft, int IgnoreRight) {
    runAndReport(
        splitJob(CutPage::paper, foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight),
        foldername);
}

// An empty result means the command must stop: either the list has no rows, in which case the user
// is told before a dialog opens, or no folder was chosen.
std::optional<QString> TAppForm::chooseOutputFolder() {
    if (ListView1->topLevelItemCount() == 0) {
        platform::showMessage("Warning", "Please add source files!",
                              platform::MessageIcon::Warning);
        return std::nullopt;
    }
    const auto folders = m_dialogs->chooseFolders(this, LastFolder(), false);
    if (!folders)
        return std::nullopt;
    // LastFolder gives a reference, so this assignment is what the next dialog starts from.
    // front() relies on an accepted choice holding at least one folder.
    LastFolder() = folders->front();
    return LastFolder();
}

void TAppForm::Button1Click() {
    const auto folder = chooseOutputFolder();
    if (!folder)
        return;
    // Settled only after a folder is chosen, so a cancelled command leaves typed text alone.
    const int top = SpinEditTop->readValue();
    const int bottom = SpinEditBottom->readValue();
    const int left = SpinEditLeft->readValue();
    const int right = SpinEditRight->readValue();
    // The results are dropped on purpose: the call settles each box, and pendingCut then reads it
    // with value().
    SpinEdit1->readValue();
    SpinEdit2->readValue();
    SplitByGridToFolder(*folder, top, bottom, left, right);
}

void TAppForm::Button2Click() {
    const auto folder = chooseOutputFolder();
    if (!folder)
        return;
    // Here the settled numbers are handed on as arguments, unlike the grid's, which are read back
    // from their boxes.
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
    // Settled in place and not passed on, since the paper split takes only margins as arguments.
    SpinEditAcross->readValue();
    SpinEditDpi->readValue();
    const int top = SpinEditTop->readValue();
    const int bottom = SpinEditBottom->readValue();
    const int left = SpinEditLeft->readValue();
    const int right = SpinEditRight->readValue();
    SplitByPaperToFolder(*folder, top, bottom, left, right);
}

}  // namespace tessellor::app
