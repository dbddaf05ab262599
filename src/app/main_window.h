#pragma once

#include <QMainWindow>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "app/pending_cut.h"
#include "app/source_list_controller.h"
#include "codecs/picture_rows.h"
#include "codecs/raster.h"
#include "sources/preview_picture.h"
#include "sources/skipped_files.h"
#include "split/split_run.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QDialog;
class QComboBox;
class QDoubleSpinBox;
class QRadioButton;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidgetItem;
class QToolBar;
class QToolButton;
class QWidget;

namespace tessellor::service {
class TNewVer;
}

namespace tessellor::app {

class FileDialogs;
class PreviewImage;
class PreviewLoader;
class SourceListView;
class SpinEdit;
class SplitterBar;
class TileOptions;

// The main window: the source list, the preview, the split options and the commands.
// Controls keep their designer names, as members and as object names.
class TAppForm : public QMainWindow, private SourceListSink {
    Q_OBJECT

public:
    // `executable` is the file whose version block names the program: the running one.
    explicit TAppForm(const std::filesystem::path& executable = "/proc/self/exe",
                      QWidget* parent = nullptr);
    ~TAppForm() override;

    QString statusText() const;
    void setStatusText(const QString& text);

    // Tests answer the file and folder dialogs themselves.
    void setFileDialogs(std::unique_ptr<FileDialogs> dialogs);
    // Shows a modal window and returns its result; tests look at the window instead.
    using DialogRunner = std::function<int(QDialog& dialog)>;
    void setDialogRunner(DialogRunner runner);

    // Appends one file as a row with its size; the row stays when the file cannot be read.
    // Paths are the system's own bytes; the text form takes a path the dialogs gave.
    void Ekle(const std::string& isim);
    void Ekle(const QString& isim);
    // Appends every picture of a folder tree, in scan order. A file that cannot be read keeps
    // its row without a size, goes into `skipped`, and the rest are still added.
    void KlasorYukle(const std::string& klasor, std::vector<sources::SkippedFile>& skipped);
    // Scans a folder tree into FolderScanList, entering each real folder once.
    void CollectImageFiles(const std::string& folder);
    // Paths collected by the last folder scan.
    const std::vector<std::string>& FolderScanList() const;
    // Writes the row count into the status bar.
    void SayiDegisti();
    // The listed file decoded into a 24-bit raster, white under transparency.
    codecs::Raster MyBitmap(const std::string& fileName) const;
    // Redraws the preview of the first selected row: the grid's cutting lines, or on the paper
    // page its sheets.
    void CizgileriGoster();
    // Adds dropped files and folders, given as the system's bytes. Files that cannot be read
    // are passed over and named together in one error box at the end.
    void WMDropFiles(const std::vector<std::string>& paths);

    // The extension chosen under "Output Format", dot included, empty for "Same as Source".
    QString outputExtension() const;
    // The quality chosen under "Quality..."; none for "as the source".
    std::optional<int> quality() const;
    // Whether pictures are shown and cut upright (Settings > Apply Orientation).
    codecs::Orient orient() const;
    // The choices that shape the tiles of every page, which the Settings menu shows.
    TileOptions& tileOptions() const { return *m_tileOptions; }
    // The choices of "Overlap...": pixels, and whether tiles reach left and up as well.
    int overlap() const;
    bool overlapBothSides() const;
    void setOverlap(int pixels, bool bothSides);
    // The pattern chosen under "Output Filename" > "Pattern...".
    QString namePattern() const;
    // The shape "Crop to Tile Shape" crops to: the one the last social preset set.
    split::TileShape tileShape() const;
    void setTileShape(split::TileShape shape);
    // The poster the paper page describes, orientation applied.
    split::PaperSettings paperSettings() const;
    // The cut "Split All" would make now, for the row the preview shows.
    PendingCut pendingCut() const;

    // Cuts every listed picture into the grid of the first page, or into tiles of a size,
    // writes the tiles into the folder and reports completion.
    void SplitByGridToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                             int IgnoreLeft, int IgnoreRight);
    void SplitByDimensionsToFolder(const QString& foldername, int SplitWidth, int SplitHeight,
                                   int IgnoreTop, int IgnoreBottom, int IgnoreLeft,
                                   int IgnoreRight);
    // Prints every listed picture across sheets of paper, as the third page says.
    void SplitByPaperToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                              int IgnoreLeft, int IgnoreRight);

    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QWidget* ToolButton3 = nullptr;  // separator
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QToolButton* ToolButton6 = nullptr;

    SourceListView* ListView1 = nullptr;
    SplitterBar* Splitter1 = nullptr;
    PreviewImage* Image1 = nullptr;

    QGroupBox* GroupBox1 = nullptr;
    SpinEdit* SpinEditLeft = nullptr;
    SpinEdit* SpinEditRight = nullptr;
    SpinEdit* SpinEditTop = nullptr;
    SpinEdit* SpinEditBottom = nullptr;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    SpinEdit* SpinEdit1 = nullptr;
    SpinEdit* SpinEdit2 = nullptr;
    QCheckBox* Inverse1 = nullptr;
    QCheckBox* MakeOutputSizesEqual = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    SpinEdit* SpinEdit3 = nullptr;
    SpinEdit* SpinEdit4 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button2 = nullptr;
    // Under each page: what it makes of the first selected row (the first row when none is
    // selected), from the row's listed size.
    QLabel* TileReadout1 = nullptr;
    // Under it, after a social preset: whether the network crops the tiles, with the offer of
    // "Crop to Tile Shape", and the order to post them in. Hidden when there is nothing to say.
    QLabel* SocialHint1 = nullptr;
    QLabel* TileReadout2 = nullptr;
    // "Split by Paper": the paper, its orientation, how large to print, the glue margin.
    QWidget* TabSheet3 = nullptr;
    QComboBox* PaperSize1 = nullptr;        // A4, A3, Letter, Legal, Custom
    QDoubleSpinBox* PaperWidth1 = nullptr;  // millimetres, upright; edited for Custom only
    QDoubleSpinBox* PaperHeight1 = nullptr;
    QComboBox* Orientation1 = nullptr;  // Portrait, Landscape
    QRadioButton* ByAcross1 = nullptr;
    SpinEdit* SpinEditAcross = nullptr;
    QRadioButton* ByResolution1 = nullptr;
    SpinEdit* SpinEditDpi = nullptr;
    QDoubleSpinBox* SpinEditGlue = nullptr;  // millimetres
    QPushButton* Button3 = nullptr;
    QLabel* TileReadout3 = nullptr;
    // Under the pages: every tile option that is not at its first-start value; hidden when none.
    QLabel* TileOptionsLine1 = nullptr;

    QLabel* StatusBar1Panel = nullptr;

    QAction* AddFile1 = nullptr;
    QAction* AddFolder1 = nullptr;
    QAction* MenuItem2 = nullptr;  // Exit
    QAction* SelectAll1 = nullptr;
    QAction* SelectNone1 = nullptr;
    QAction* InvertSelection1 = nullptr;
    QAction* ExcludeMargins1 = nullptr;
    QAction* AddNumberPadding1 = nullptr;
    // The radio items under "Output Format", each holding the extension of its tiles as data.
    QActionGroup* OutputFormatGroup = nullptr;
    QAction* SameAsSource1 = nullptr;
    // Holds the quality as data; no data for "as the source".
    QAction* Quality1 = nullptr;
    QAction* ApplyOrientation1 = nullptr;
    QAction* KeepSourceDetails1 = nullptr;
    QAction* Overlap1 = nullptr;
    // The radio items under "Edge Tiles".
    QActionGroup* EdgeTilesGroup = nullptr;
    QAction* KeepSmaller1 = nullptr;
    QAction* PadToFullSize1 = nullptr;
    QAction* LeaveOut1 = nullptr;
    QAction* Pattern1 = nullptr;
    // The radio items under "Existing Tiles": a tile whose name is taken goes under a " (k)"
    // name, or is left out.
    QActionGroup* ExistingTilesGroup = nullptr;
    QAction* Rename1 = nullptr;
    QAction* Skip1 = nullptr;
    QAction* WriteManifest1 = nullptr;
    QAction* SnapLinesToJpegBlocks1 = nullptr;
    QAction* ResetTileOptions1 = nullptr;
    QAction* CropToTileShape1 = nullptr;
    QAction* N3x3Portrait1 = nullptr;  // Instagram 3x3 Portrait
    QAction* N3x32 = nullptr;          // Facebook 3x3
    QAction* N3x11 = nullptr;
    QAction* N3x31 = nullptr;  // Instagram 3x3
    QAction* N3x41 = nullptr;
    QAction* N3x51 = nullptr;
    QAction* N3x61 = nullptr;
    QAction* N2x21 = nullptr;
    QAction* Help1 = nullptr;  // Online Help
    QAction* UpdateNotifications1 = nullptr;
    QAction* SendFeedback1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* OpenwithExplorer1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* DeleteAll1 = nullptr;

    QTimer* TimerChecker = nullptr;
    service::TNewVer* NewVer = nullptr;  // the update popup, made once at most

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void AddFile1Click();
    void AddFolder1Click();
    void Delete1Click();
    void DeleteAll1Click();
    void ListView1Click();
    void SpinEdit1Change();
    void SpinEdit2Change();
    void MakeOutputSizesEqualClick();
    void Help1Click();
    void SendFeedback1Click();
    void About1Click();
    void TimerCheckerTimer();
    void UpdateNotifications1Click();
    void OpenwithExplorer1Click();
    void MenuItem2Click();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton4Click();
    void ToolButton5Click();
    void ToolButton6Click();

    void SelectAll1Click();
    void SelectNone1Click();
    void InvertSelection1Click();
    void ExcludeMargins1Click();
    void Quality1Click();
    void ApplyOrientation1Click();
    void N3x32Click();
    void N3x11Click();
    void N3x31Click();
    void N3x41Click();
    void N3x51Click();
    void N3x61Click();
    void N2x21Click();
    void N3x3Portrait1Click();
    void Overlap1Click();
    void Pattern1Click();
    void ResetTileOptions1Click();
    void PaperSize1Change();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Closing the window ends the program: the window's choices are saved for the next start.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const std::filesystem::path& executable);
    void createActions();
    void createMenus();
    void createToolBar();
    void createWorkArea();
    void createMarginsGroup();
    void createPages();
    void createStatusBar();
    void addShortcutsAndHints();
    void createPaperPage();
    // On the paper page the preview shows the sheets of paper over a picture of width x height
    // pixels; elsewhere none. True on the paper page.
    bool previewsPaper() const;
    void showPaperSheets(int width, int height);
    // Every control of the paper page, and entering or leaving it, redraws the preview.
    void watchPaperPage();
    void applyGridPreset(const SocialPreset& preset, bool inverse);
    void wireHandlers();
    // The tile options' menu items and the options they show, kept alike both ways.
    void wireTileOptions();
    // The job of `page` for every listed row into the folder, with the margins given.
    split::SplitJob splitJob(CutPage page, const QString& foldername, int IgnoreTop,
                             int IgnoreBottom, int IgnoreLeft, int IgnoreRight) const;
    // Cuts the readable rows, asking first about rows known to be unreadable and about a run of
    // many tiles, and asking what to do when a picture fails; then tells what was done.
    void runAndReport(split::SplitJob job, const QString& foldername);
    std::optional<QString> chooseOutputFolder();
    void watchTileReadouts();
    void showTileReadouts();
    // The row the readouts are for: the one the preview shows while it is listed, else the first
    // selected, else the first.
    QTreeWidgetItem* readoutRow() const;
    // What the source list's controller asks of the window: the rows, and the first preview.
    void appendRow(const ListedPicture& picture) override;
    void rowAppended() override;
    void loadingFolder(const std::string& folder) override;
    void notAFile(const std::string& path) override;
    // The preview of `file` with the grid as it is now, from the copy kept of it; nothing when
    // none is kept yet.
    void drawPreview(const std::filesystem::path& file);
    // Draws again what the preview shows, with the values as they are now; nothing while the
    // picture is still being read, which is drawn so when it arrives.
    void redrawShown();
    // Takes what the preview's reader has read: draws it, or shows why it could not be read.
    void previewArrived();
    // After the first preview's read of `failed` did not succeed: the row below it tries its own.
    void previewNextRowAfter(const std::filesystem::path& failed);
    // Whether the first preview is being read still.
    bool firstPreviewPending() const;
    // The one error box that ends a load which passed files over; nothing when none was.
    static void reportSkipped(const std::vector<sources::SkippedFile>& skipped);

    std::unique_ptr<SourceListController> m_sourceList;
    std::unique_ptr<FileDialogs> m_dialogs;
    DialogRunner m_runDialog;
    // The previewed row's reduced picture with its lines, kept between redraws. The preview
    // shows it in place, so it outlives every redraw that shows it.
    sources::PreviewPicture m_previewPicture;
    // Reads pictures for the preview off the window's thread; a child, so it is joined before
    // the window goes.
    PreviewLoader* m_previewLoader = nullptr;
    std::filesystem::path m_previewRead;  // the picture last asked of it
    std::string m_previewedPath;          // the row the preview was last drawn for
    codecs::Orient m_previewReadOrient = codecs::Orient::Upright;
    bool m_showingFirstPreview = false;  // CizgileriGoster is trying a row just added
    bool m_firstPreviewPending = false;  // the read under way is such a try
    QTimer* m_readoutUpdate = nullptr;
    TileOptions* m_tileOptions = nullptr;
    std::optional<SocialPreset> m_socialPreset;  // the last chosen
};

// The program's window once QApplication has taken its own options from the command line: shown,
// then every argument after the program's name added as a drop of those files and folders would.
std::unique_ptr<TAppForm> startMainWindow(int argc, char** argv);

}  // namespace tessellor::app
