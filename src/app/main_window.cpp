#include "app/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_info.h"
#include "app/display_path.h"
#include "app/file_dialogs.h"
#include "app/preview_image.h"
#include "app/preview_loader.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/splitter_bar.h"
#include "app/tessellor_application.h"
#include "app/tile_options.h"
#include "app/versioninfo.h"
#include "app/window_choices.h"
#include "codecs/codec_table.h"
#include "dialogs/about_box.h"
#include "dialogs/feedback_form.h"
#include "platform/app_texts.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "platform/window_placement.h"
#include "service/check_state.h"
#include "service/new_version_popup.h"
#include "service/update_check_thread.h"

#ifndef TESSELLOR_MAKER_HOST
#define TESSELLOR_MAKER_HOST "www.quorbel.com"
#endif

namespace tessellor::app {

namespace {

constexpr int kClientWidth = 649;
constexpr int kClientHeight = 424;
// Below this the list shows too few rows and names to work with.
constexpr int kMinimumClientWidth = 560;
constexpr int kMinimumClientHeight = 340;
constexpr int kToolButtonHeight = 84;
constexpr int kToolIconSize = 64;
constexpr int kHelpButtonWidth = 71;
constexpr int kToolSeparatorWidth = 8;
constexpr int kPreviewWidth = 217;
constexpr int kMarginsGroupHeight = 50;
constexpr int kPagesHeight = 57;
constexpr int kStatusPanelWidth = 500;
constexpr int kSpinMaximum = 999999999;
constexpr int kCheckerInterval = 1000;

QIcon icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

QAction* makeAction(QObject* owner, const char* objectName, const QString& caption,
                    const char* iconName = nullptr) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(QLatin1String(objectName));
    if (iconName)
        action->setIcon(icon(iconName));
    return action;
}

QAction* makeSeparator(QObject* owner, const char* objectName) {
    auto* action = new QAction(owner);
    action->setObjectName(QLatin1String(objectName));
    action->setSeparator(true);
    return action;
}

SpinEdit* makeSpinEdit(QWidget* parent, const char* objectName, int minimum, int value) {
    auto* spin = new SpinEdit(minimum, kSpinMaximum, value, parent);
    spin->setObjectName(QLatin1String(objectName));
    spin->setMinimumWidth(spin->fontMetrics().horizontalAdvance(QStringLiteral("9999999")) + 32);
    return spin;
}

QLabel* makeLabel(QWidget* parent, const QString& text, QWidget* buddy = nullptr) {
    auto* label = new QLabel(text, parent);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// Puts `controls` above a line for the page's tile readout, and returns the line.
QLabel* addTileReadout(QWidget* page, QLayout* controls, const char* objectName) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(controls);
    auto* readout = new QLabel(page);
    readout->setObjectName(QLatin1String(objectName));
    readout->setTextFormat(Qt::PlainText);
    readout->setContentsMargins(10, 0, 10, 2);
    // A long line is cut at the window's edge rather than widening the window.
    readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(readout);
    return readout;
}

QPushButton* makeSplitButton(QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(icon("split"), QObject::tr("Split All"), parent);
    button->setObjectName(QLatin1String(objectName));
    QFont bold = button->font();
    bold.setBold(true);
    button->setFont(bold);
    return button;
}

std::vector<std::string> localPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths.push_back(localPathBytes(url));
    }
    return paths;
}

}  // namespace

TAppForm::TAppForm(const std::filesystem::path& executable, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("AppForm"));
    QFont windowFont = font();
    windowFont.setPointSize(8);
    setFont(windowFont);
    setWindowIcon(icon("tessellor"));
    setContextMenuPolicy(Qt::NoContextMenu);
    m_tileOptions = new TileOptions(this);
    m_previewLoader = new PreviewLoader(this);
    m_previewLoader->setObjectName(QStringLiteral("PreviewLoader"));
    connect(m_previewLoader, &PreviewLoader::resultReady, this, &TAppForm::previewArrived);

    createActions();
    createMenus();
    createToolBar();
    createWorkArea();
    createStatusBar();
    addShortcutsAndHints();

    TimerChecker = new QTimer(this);
    TimerChecker->setObjectName(QStringLiteral("TimerChecker"));
    TimerChecker->setInterval(kCheckerInterval);

    m_sourceList = std::make_unique<SourceListController>(static_cast<SourceListSink&>(*this));
    m_dialogs = std::make_unique<FileDialogs>();
    m_runDialog = [](QDialog& dialog) { return dialog.exec(); };
    wireHandlers();
    wireTileOptions();
    watchTileReadouts();
    watchPaperPage();
    FormCreate(executable);
    TimerChecker->start();

    setMinimumSize(kMinimumClientWidth, kMinimumClientHeight + menuBar()->sizeHint().height());
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    platform::centreOnScreen(*this, nullptr);
    loadWindowChoices(*this);
}

TAppForm::~TAppForm() {
    service::stopUpdateCheck();
    // Qt takes the controls down after this body, and they signal as they go (the list resets
    // its model): nothing of this window may answer by then.
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
}

void TAppForm::wireHandlers() {
    // Handlers run inside Qt's signal delivery; their errors end in the error box here
    // rather than unwinding through Qt.
    const auto wire = [this](auto* sender, auto signal, void (TAppForm::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& error) {
                showErrorBox(error);
            }
        });
    };
    wire(Button1, &QPushButton::clicked, &TAppForm::Button1Click);
    wire(Button2, &QPushButton::clicked, &TAppForm::Button2Click);
    wire(AddFile1, &QAction::triggered, &TAppForm::AddFile1Click);
    wire(AddFolder1, &QAction::triggered, &TAppForm::AddFolder1Click);
    wire(MenuItem2, &QAction::triggered, &TAppForm::MenuItem2Click);
    wire(SelectAll1, &QAction::triggered, &TAppForm::SelectAll1Click);
    wire(SelectNone1, &QAction::triggered, &TAppForm::SelectNone1Click);
    wire(InvertSelection1, &QAction::triggered, &TAppForm::InvertSelection1Click);
    wire(ExcludeMargins1, &QAction::triggered, &TAppForm::ExcludeMargins1Click);
    wire(Quality1, &QAction::triggered, &TAppForm::Quality1Click);
    wire(ApplyOrientation1, &QAction::triggered, &TAppForm::ApplyOrientation1Click);
    wire(N3x32, &QAction::triggered, &TAppForm::N3x32Click);
    wire(N3x11, &QAction::triggered, &TAppForm::N3x11Click);
    wire(N3x31, &QAction::triggered, &TAppForm::N3x31Click);
    wire(N3x41, &QAction::triggered, &TAppForm::N3x41Click);
    wire(N3x51, &QAction::triggered, &TAppForm::N3x51Click);
    wire(N3x61, &QAction::triggered, &TAppForm::N3x61Click);
    wire(N2x21, &QAction::triggered, &TAppForm::N2x21Click);
    wire(N3x3Portrait1, &QAction::triggered, &TAppForm::N3x3Portrait1Click);
    wire(Overlap1, &QAction::triggered, &TAppForm::Overlap1Click);
    wire(Pattern1, &QAction::triggered, &TAppForm::Pattern1Click);
    wire(ResetTileOptions1, &QAction::triggered, &TAppForm::ResetTileOptions1Click);
    wire(Button3, &QPushButton::clicked, &TAppForm::Button3Click);
    wire(PaperSize1, &QComboBox::currentIndexChanged, &TAppForm::PaperSize1Change);
    wire(Help1, &QAction::triggered, &TAppForm::Help1Click);
    wire(SendFeedback1, &QAction::triggered, &TAppForm::SendFeedback1Click);
    wire(About1, &QAction::triggered, &TAppForm::About1Click);
    wire(UpdateNotifications1, &QAction::triggered, &TAppForm::UpdateNotifications1Click);
    wire(TimerChecker, &QTimer::timeout, &TAppForm::TimerCheckerTimer);
    wire(OpenwithExplorer1, &QAction::triggered, &TAppForm::OpenwithExplorer1Click);
    wire(Delete1, &QAction::triggered, &TAppForm::Delete1Click);
    wire(DeleteAll1, &QAction::triggered, &TAppForm::DeleteAll1Click);
    wire(ToolButton1, &QToolButton::clicked, &TAppForm::ToolButton1Click);
    wire(ToolButton2, &QToolButton::clicked, &TAppForm::ToolButton2Click);
    wire(ToolButton4, &QToolButton::clicked, &TAppForm::ToolButton4Click);
    wire(ToolButton5, &QToolButton::clicked, &TAppForm::ToolButton5Click);
    wire(ToolButton6, &QToolButton::clicked, &TAppForm::ToolButton6Click);
    wire(SpinEdit1, &QSpinBox::valueChanged, &TAppForm::SpinEdit1Change);
    wire(SpinEdit2, &QSpinBox::valueChanged, &TAppForm::SpinEdit2Change);
    wire(MakeOutputSizesEqual, &QCheckBox::toggled, &TAppForm::MakeOutputSizesEqualClick);
    wire(ListView1, &SourceListView::clickedInside, &TAppForm::ListView1Click);
}

void TAppForm::FormCreate(const std::filesystem::path& executable) {
    // Drops arrive as Qt drag and drop of local files; there is no elevation filter here.
    setAcceptDrops(true);

    const TEXEVersionData version = ReadEXEVersionData(executable);
    platform::AppTexts texts;
    texts.company = version.CompanyName;
    texts.product = version.ProductName;
    texts.version = formatAppVersion(readFileVersionMS(executable));
    texts.title = texts.company + " - " + texts.product;
    platform::setAppTexts(texts);
    setWindowTitle(QString::fromStdString(texts.title));
}

void TAppForm::createActions() {
    AddFile1 = makeAction(this, "AddFile1", tr("Add File..."), "add-file");
    AddFolder1 = makeAction(this, "AddFolder1", tr("Add Folder..."), "add-folder");
    MenuItem2 = makeAction(this, "MenuItem2", tr("Exit"), "exit");
    SelectAll1 = makeAction(this, "SelectAll1", tr("Select All"));
    SelectNone1 = makeAction(this, "SelectNone1", tr("Select None"));
    InvertSelection1 = makeAction(this, "InvertSelection1", tr("Invert Selection"));
    ExcludeMargins1 = makeAction(this, "ExcludeMargins1", tr("Exclude Margins"));
    ExcludeMargins1->setCheckable(true);
    AddNumberPadding1 = makeAction(this, "AddNumberPadding1", tr("Add Number Padding"));
    AddNumberPadding1->setCheckable(true);
    AddNumberPadding1->setChecked(true);
    // "Same as Source", then every format tiles can be written in, as the codec table lists them.
    OutputFormatGroup = new QActionGroup(this);
    OutputFormatGroup->setObjectName(QStringLiteral("OutputFormatGroup"));
    SameAsSource1 = makeAction(this, "SameAsSource1", tr("Same as Source"));
    OutputFormatGroup->addAction(SameAsSource1);
    for (const codecs::Codec& codec : codecs::allCodecs()) {
        const QString name = QString::fromUtf8(codec.name.data(), codec.name.size());
        std::string objectName = "OutputFormat" + std::string(codec.name) + "1";
        std::erase(objectName, ' ');  // object names hold no spaces
        QAction* format = makeAction(this, objectName.c_str(), name);
        const std::string_view extension = *codec.extensions.begin();
        format->setData(QString::fromUtf8(extension.data(), extension.size()));
        OutputFormatGroup->addAction(format);
    }
    for (QAction* format : OutputFormatGroup->actions())
        format->setCheckable(true);
    SameAsSource1->setChecked(true);
    Quality1 = makeAction(this, "Quality1", tr("Quality..."));
    Quality1->setToolTip(
        tr("Quality of %1 tiles").arg(QString::fromStdString(codecs::qualityFormatNames())));
    ApplyOrientation1 = makeAction(this, "ApplyOrientation1", tr("Apply Orientation"));
    ApplyOrientation1->setCheckable(true);
    ApplyOrientation1->setChecked(true);
    ApplyOrientation1->setToolTip(
        tr("Turn pictures upright as their orientation tag says, as viewers show them"));
    KeepSourceDetails1 = makeAction(this, "KeepSourceDetails1", tr("Keep Source Details"));
    KeepSourceDetails1->setCheckable(true);
    KeepSourceDetails1->setChecked(true);
    KeepSourceDetails1->setToolTip(
        tr("Tiles keep the source's transparency, depth, greyness, colour profile and "
           "resolution where their format holds them; unticked, they are 24-bit RGB over "
           "white and carry nothing else"));
    Overlap1 = makeAction(this, "Overlap1", tr("Overlap..."));
    EdgeTilesGroup = new QActionGroup(this);
    EdgeTilesGroup->setObjectName(QStringLiteral("EdgeTilesGroup"));
    KeepSmaller1 = makeAction(this, "KeepSmaller1", tr("Keep Smaller"));
    PadToFullSize1 = makeAction(this, "PadToFullSize1", tr("Pad to Full Size"));
    LeaveOut1 = makeAction(this, "LeaveOut1", tr("Leave Out"));
    for (QAction* edges : {KeepSmaller1, PadToFullSize1, LeaveOut1}) {
        edges->setCheckable(true);
        EdgeTilesGroup->addAction(edges);
    }
    KeepSmaller1->setChecked(true);
    Pattern1 = makeAction(this, "Pattern1", tr("Pattern..."));
    ExistingTilesGroup = new QActionGroup(this);
    ExistingTilesGroup->setObjectName(QStringLiteral("ExistingTilesGroup"));
    Rename1 = makeAction(this, "Rename1", tr("Rename"));
    Rename1->setToolTip(tr("A tile whose name a file holds goes under the next free \"name (2)\""));
    Skip1 = makeAction(this, "Skip1", tr("Skip"));
    Skip1->setToolTip(
        tr("A tile whose name a file holds is left out, the file kept as it is: a split run "
           "again after it was stopped writes only the tiles it had not written"));
    for (QAction* existing : {Rename1, Skip1}) {
        existing->setCheckable(true);
        ExistingTilesGroup->addAction(existing);
    }
    Rename1->setChecked(true);
    WriteManifest1 = makeAction(this, "WriteManifest1", tr("Write Manifest"));
    WriteManifest1->setCheckable(true);
    SnapLinesToJpegBlocks1 =
        makeAction(this, "SnapLinesToJpegBlocks1", tr("Snap Lines to JPEG Blocks"));
    SnapLinesToJpegBlocks1->setCheckable(true);
    SnapLinesToJpegBlocks1->setToolTip(
        tr("Lines move to the nearest 8 or 16 px block of a JPEG source, so that its JPEG tiles "
           "are cut without loss; tiles may then differ in size by up to one block"));
    ResetTileOptions1 = makeAction(this, "ResetTileOptions1", tr("Reset Tile Options"));
    ResetTileOptions1->setToolTip(
        tr("Put every tile option of this menu and the tile shape back as on a first start"));
    CropToTileShape1 = makeAction(this, "CropToTileShape1", tr("Crop to Tile Shape"));
    CropToTileShape1->setCheckable(true);
    N3x32 = makeAction(this, "N3x32", tr("3x3"));
    N3x11 = makeAction(this, "N3x11", tr("3x1"));
    N3x31 = makeAction(this, "N3x31", tr("3x3"));
    N3x41 = makeAction(this, "N3x41", tr("3x4"));
    N3x51 = makeAction(this, "N3x51", tr("3x5"));
    N3x61 = makeAction(this, "N3x61", tr("3x6"));
    N2x21 = makeAction(this, "N2x21", tr("2x2"));
    N3x3Portrait1 = makeAction(this, "N3x3Portrait1", tr("3x3 Portrait"));
    Help1 = makeAction(this, "Help1", tr("Online Help"), "help");
    Help1->setShortcut(QKeySequence(Qt::Key_F1));
    UpdateNotifications1 = makeAction(this, "UpdateNotifications1", tr("Update Notifications"));
    UpdateNotifications1->setCheckable(true);
    UpdateNotifications1->setChecked(true);
    UpdateNotifications1->setEnabled(false);
    SendFeedback1 = makeAction(this, "SendFeedback1", tr("Send Feedback..."), "feedback");
    About1 = makeAction(this, "About1", tr("About..."), "about");
    OpenwithExplorer1 = makeAction(this, "OpenwithExplorer1", tr("Open with Explorer"));
    Delete1 = makeAction(this, "Delete1", tr("Delete"));
    DeleteAll1 = makeAction(this, "DeleteAll1", tr("Delete All"));
}

void TAppForm::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu* file = bar->addMenu(tr("File"));
    file->setObjectName(QStringLiteral("File1"));
    file->addActions({AddFile1, AddFolder1, makeSeparator(this, "N1"), MenuItem2});

    QMenu* select = bar->addMenu(tr("Select"));
    select->setObjectName(QStringLiteral("Select1"));
    select->addActions({SelectAll1, SelectNone1, makeSeparator(this, "N2"), InvertSelection1});

    QMenu* settings = bar->addMenu(tr("Settings"));
    settings->setObjectName(QStringLiteral("Settings1"));
    settings->addAction(ExcludeMargins1);
    QMenu* outputFilename = settings->addMenu(tr("Output Filename"));
    outputFilename->setObjectName(QStringLiteral("OutputFilename1"));
    outputFilename->addActions({AddNumberPadding1, Pattern1});
    QMenu* outputFormat = settings->addMenu(tr("Output Format"));
    outputFormat->setObjectName(QStringLiteral("OutputFormat1"));
    outputFormat->addActions(OutputFormatGroup->actions());
    settings->addAction(Quality1);
    settings->addSeparator();
    settings->addAction(Overlap1);
    QMenu* edgeTiles = settings->addMenu(tr("Edge Tiles"));
    edgeTiles->setObjectName(QStringLiteral("EdgeTiles1"));
    edgeTiles->addActions(EdgeTilesGroup->actions());
    QMenu* existingTiles = settings->addMenu(tr("Existing Tiles"));
    existingTiles->setObjectName(QStringLiteral("ExistingTiles1"));
    existingTiles->addActions(ExistingTilesGroup->actions());
    settings->addAction(WriteManifest1);
    settings->addSeparator()->setObjectName(QStringLiteral("N5"));
    settings->addActions({ApplyOrientation1, KeepSourceDetails1, SnapLinesToJpegBlocks1});
    settings->addSeparator();
    settings->addAction(ResetTileOptions1);

    QMenu* social = bar->addMenu(tr("Social"));
    social->setObjectName(QStringLiteral("Social1"));
    QMenu* facebook = social->addMenu(tr("Facebook"));
    facebook->setObjectName(QStringLiteral("Facebook1"));
    facebook->addAction(N3x32);
    QMenu* instagram = social->addMenu(tr("Instagram"));
    instagram->setObjectName(QStringLiteral("Instagram1"));
    instagram->addActions({N3x11, N3x31, N3x41, N3x51, N3x61, N3x3Portrait1});
    QMenu* twitter = social->addMenu(tr("Twitter"));
    twitter->setObjectName(QStringLiteral("Twitter1"));
    twitter->addAction(N2x21);
    social->addSeparator();
    social->addAction(CropToTileShape1);

    QMenu* help = bar->addMenu(tr("Help"));
    help->setObjectName(QStringLiteral("Help2"));
    help->addActions({Help1, makeSeparator(this, "N3"), UpdateNotifications1,
                      makeSeparator(this, "UpdateNotificationsBar"), SendFeedback1, About1});

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addActions({OpenwithExplorer1, makeSeparator(this, "N4"), Delete1, DeleteAll1});
}

void TAppForm::createToolBar() {
    ToolBar1 = addToolBar(tr("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(kToolIconSize, kToolIconSize));
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->toggleViewAction()->setVisible(false);

    const auto makeButton = [this](const char* objectName, const QString& caption,
                                   const QString& hint, const char* iconName) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QLatin1String(objectName));
        button->setText(caption);
        button->setToolTip(hint);
        button->setIcon(icon(iconName));
        button->setIconSize(QSize(kToolIconSize, kToolIconSize));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setFixedHeight(kToolButtonHeight);
        ToolBar1->addWidget(button);
        return button;
    };
    ToolButton1 =
        makeButton("ToolButton1", tr("Add File"), tr("Add file(s) to the list"), "add-file");
    ToolButton2 =
        makeButton("ToolButton2", tr("Add Folder"), tr("Add a folder to the list"), "add-folder");
    ToolButton3 = new QWidget(ToolBar1);
    ToolButton3->setObjectName(QStringLiteral("ToolButton3"));
    ToolButton3->setFixedWidth(kToolSeparatorWidth);
    ToolBar1->addWidget(ToolButton3);
    ToolButton4 = makeButton("ToolButton4", tr("Feedback"), tr("Show feedback form"), "feedback");
    ToolButton5 = makeButton("ToolButton5", tr("About"), tr("Show aboutbox"), "about");
    ToolButton6 = makeButton("ToolButton6", tr("Help"), tr("Online help"), "help");
    ToolButton6->setFixedWidth(kHelpButtonWidth);
}

void TAppForm::createWorkArea() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("WorkArea"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    ListView1 = new SourceListView(central);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    Image1 = new PreviewImage(central);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedWidth(kPreviewWidth);
    Image1->hide();
    Splitter1 = new SplitterBar(Image1, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->hide();
    row->addWidget(ListView1, 1);
    row->addWidget(Splitter1);
    row->addWidget(Image1);
    column->addLayout(row, 1);

    createMarginsGroup();
    column->addWidget(GroupBox1);
    createPages();
    column->addWidget(PageControl1);
    TileOptionsLine1 = new QLabel(central);
    TileOptionsLine1->setObjectName(QStringLiteral("TileOptionsLine1"));
    // A name pattern is the user's text: shown as written.
    TileOptionsLine1->setTextFormat(Qt::PlainText);
    TileOptionsLine1->setContentsMargins(10, 2, 10, 2);
    TileOptionsLine1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    TileOptionsLine1->hide();
    column->addWidget(TileOptionsLine1);
    setCentralWidget(central);
}

void TAppForm::createMarginsGroup() {
    GroupBox1 = new QGroupBox(tr("Exclude Margins"));
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFixedHeight(kMarginsGroupHeight);
    auto* layout = new QHBoxLayout(GroupBox1);
    layout->setContentsMargins(8, 2, 8, 4);
    const auto addMargin = [&](const QString& caption, const char* objectName) {
        SpinEdit* spin = makeSpinEdit(GroupBox1, objectName, 0, 0);
        layout->addWidget(makeLabel(GroupBox1, caption, spin));
        layout->addWidget(spin);
        layout->addSpacing(12);
        return spin;
    };
    SpinEditLeft = addMargin(tr("Left:"), "SpinEditLeft");
    SpinEditRight = addMargin(tr("Right:"), "SpinEditRight");
    SpinEditTop = addMargin(tr("Top:"), "SpinEditTop");
    SpinEditBottom = addMargin(tr("Bottom:"), "SpinEditBottom");
    layout->addStretch(1);
    GroupBox1->hide();
}

void TAppForm::createPages() {
    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    PageControl1->setMinimumHeight(kPagesHeight);
    PageControl1->setIconSize(QSize(16, 16));

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* grid = new QHBoxLayout;
    grid->setContentsMargins(8, 2, 8, 2);
    SpinEdit1 = makeSpinEdit(TabSheet1, "SpinEdit1", 1, 3);
    SpinEdit2 = makeSpinEdit(TabSheet1, "SpinEdit2", 1, 4);
    Inverse1 = new QCheckBox(tr("Inverse"), TabSheet1);
    Inverse1->setObjectName(QStringLiteral("Inverse1"));
    MakeOutputSizesEqual = new QCheckBox(tr("Equal Output Dimensions"), TabSheet1);
    MakeOutputSizesEqual->setObjectName(QStringLiteral("MakeOutputSizesEqual"));
    Button1 = makeSplitButton(TabSheet1, "Button1");
    grid->addWidget(SpinEdit1);
    grid->addWidget(makeLabel(TabSheet1, QStringLiteral("x")));
    grid->addWidget(SpinEdit2);
    grid->addSpacing(8);
    grid->addWidget(Inverse1);
    grid->addWidget(MakeOutputSizesEqual);
    grid->addStretch(1);
    grid->addWidget(Button1);
    TileReadout1 = addTileReadout(TabSheet1, grid, "TileReadout1");
    SocialHint1 = new QLabel(TabSheet1);
    SocialHint1->setObjectName(QStringLiteral("SocialHint1"));
    // Rich text for the link that offers the crop; its words are the program's own, escaped.
    SocialHint1->setTextFormat(Qt::RichText);
    SocialHint1->setWordWrap(true);
    SocialHint1->setContentsMargins(10, 0, 10, 2);
    SocialHint1->hide();
    static_cast<QBoxLayout*>(TabSheet1->layout())->addWidget(SocialHint1);
    connect(SocialHint1, &QLabel::linkActivated, this, [this] {
        if (!CropToTileShape1->isChecked())
            CropToTileShape1->trigger();
    });
    PageControl1->addTab(TabSheet1, icon("grid"), tr("Split by Grid Layout"));

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* dimensions = new QHBoxLayout;
    dimensions->setContentsMargins(8, 2, 8, 2);
    SpinEdit3 = makeSpinEdit(TabSheet2, "SpinEdit3", 1, 100);
    SpinEdit4 = makeSpinEdit(TabSheet2, "SpinEdit4", 1, 100);
    // Tile sizes are always pixels; the unit box is kept hidden and never read.
    ComboBox1 = new QComboBox(TabSheet2);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({tr("Pixels"), tr("Inches"), tr("Centimeters"), tr("Millimeters")});
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setEnabled(false);
    ComboBox1->hide();
    Button2 = makeSplitButton(TabSheet2, "Button2");
    dimensions->addWidget(SpinEdit3);
    dimensions->addWidget(makeLabel(TabSheet2, QStringLiteral("x")));
    dimensions->addWidget(SpinEdit4);
    dimensions->addWidget(ComboBox1);
    dimensions->addStretch(1);
    dimensions->addWidget(Button2);
    TileReadout2 = addTileReadout(TabSheet2, dimensions, "TileReadout2");
    PageControl1->addTab(TabSheet2, icon("dimensions"), tr("Split by Dimensions"));
    createPaperPage();
    PageControl1->setCurrentIndex(0);
}

void TAppForm::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1Panel = new QLabel(bar);
    StatusBar1Panel->setObjectName(QStringLiteral("StatusBar1Panel"));
    // The panel may name files; they show as written.
    StatusBar1Panel->setTextFormat(Qt::PlainText);
    StatusBar1Panel->setFixedWidth(kStatusPanelWidth);
    bar->addWidget(StatusBar1Panel);
}

void TAppForm::addShortcutsAndHints() {
    AddFile1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    AddFolder1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    MenuItem2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // A spin box keeps Ctrl+A for its own text: it takes the key before the window does.
    SelectAll1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Delete removes rows only while the list has the focus; elsewhere it edits text.
    Delete1->setShortcut(QKeySequence(Qt::Key_Delete));
    Delete1->setShortcutContext(Qt::WidgetShortcut);
    ListView1->addAction(Delete1);

    // Not in a menu: Ctrl+G splits by the page in front, as its own button would.
    auto* splitShownPage = makeAction(this, "SplitShownPage", tr("Split All"));
    splitShownPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    addAction(splitShownPage);
    connect(splitShownPage, &QAction::triggered, this, [this] {
        QWidget* page = PageControl1->currentWidget();
        (page == TabSheet3 ? Button3 : page == TabSheet2 ? Button2 : Button1)->click();
    });
    for (QPushButton* button : {Button1, Button2, Button3})
        button->setToolTip(tr("Split every listed picture (Ctrl+G)"));

    SpinEdit1->setToolTip(tr("Number of columns"));
    SpinEdit2->setToolTip(tr("Number of rows"));
    Inverse1->setToolTip(
        tr("Number the tiles from the last: the bottom-right tile is 1 and the top-left the "
           "highest. Posted in number order, a profile grid shows the picture whole."));
    MakeOutputSizesEqual->setToolTip(
        tr("Make every tile the same size; the pixels left over at the right and bottom "
           "are not written"));
}

void TAppForm::setDialogRunner(DialogRunner runner) {
    m_runDialog = std::move(runner);
}

void TAppForm::setFileDialogs(std::unique_ptr<FileDialogs> dialogs) {
    m_dialogs = std::move(dialogs);
}

QString TAppForm::statusText() const {
    return StatusBar1Panel->text();
}

void TAppForm::setStatusText(const QString& text) {
    StatusBar1Panel->setText(text);
}

void TAppForm::Help1Click() {
    platform::openWebAddressOrSay(helpAddress(TESSELLOR_MAKER_HOST, platform::AppProduct()),
                                  "The help");
}

void TAppForm::SendFeedback1Click() {
    dialogs::TFeedbackForm form(this);
    m_runDialog(form);
}

void TAppForm::About1Click() {
    dialogs::TAboutBox box(this);
    m_runDialog(box);
}

void TAppForm::TimerCheckerTimer() {
    // The first tick starts the check; later ones wait for it to finish.
    if (service::pollUpdateCheck(this) != service::UpdateCheckStage::Done)
        return;
    TimerChecker->stop();
    UpdateNotifications1->setEnabled(true);
    const service::CheckState& result = service::checkState();
    if (result.ShowUpdate == 0)
        UpdateNotifications1->setChecked(false);
    if (result.UpdateAvailable && !NewVer)
        NewVer = new service::TNewVer(this);
}

void TAppForm::UpdateNotifications1Click() {
    // The action has already flipped its tick; the new value counts from the next start.
    service::writeShowUpdate(UpdateNotifications1->isChecked() ? 1 : 0);
}

void TAppForm::OpenwithExplorer1Click() {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->isSelected())
            platform::showFileInFileManager(SourceListView::pathOf(item));
    }
}

void TAppForm::MenuItem2Click() {
    close();
    QCoreApplication::quit();
}

void TAppForm::ToolButton1Click() {
    AddFile1->trigger();
}
void TAppForm::ToolButton2Click() {
    AddFolder1->trigger();
}
void TAppForm::ToolButton4Click() {
    SendFeedback1->trigger();
}
void TAppForm::ToolButton5Click() {
    About1->trigger();
}
void TAppForm::ToolButton6Click() {
    Help1->trigger();
}

void TAppForm::SelectAll1Click() {
    ListView1->selectAll();
}

void TAppForm::SelectNone1Click() {
    ListView1->clearSelection();
}

void TAppForm::InvertSelection1Click() {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        item->setSelected(!item->isSelected());
    }
}

void TAppForm::ExcludeMargins1Click() {
    // The action has already flipped its tick; the group follows it. Values stay as they are.
    GroupBox1->setVisible(ExcludeMargins1->isChecked());
}

QString TAppForm::outputExtension() const {
    const QAction* chosen = OutputFormatGroup->checkedAction();
    return chosen ? chosen->data().toString() : QString();
}

std::optional<int> TAppForm::quality() const {
    const QVariant chosen = Quality1->data();
    return chosen.isValid() ? std::optional(chosen.toInt()) : std::nullopt;
}

void TAppForm::Quality1Click() {
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("QualityDialog"));
    const codecs::QualityRange range = codecs::tileQuality();
    dialog.setWindowTitle(tr("Quality"));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setLabelText(tr("Quality of %1 tiles, from %2 (smallest files) to %3 (best pictures).\n"
                           "As the source, JPEG tiles of a JPEG source are cut without loss where "
                           "they can be, the rest written at %4:")
                            .arg(QString::fromStdString(codecs::qualityFormatNames()))
                            .arg(range.minimum)
                            .arg(range.maximum)
                            .arg(range.standard));
    // "As the source" comes first, below the lowest quality.
    const int asTheSource = range.minimum - 1;
    dialog.setIntRange(asTheSource, range.maximum);
    dialog.findChild<QSpinBox*>()->setSpecialValueText(tr("As the source"));
    dialog.setIntValue(quality().value_or(asTheSource));
    if (m_runDialog(dialog) == QDialog::Accepted) {
        const int chosen = dialog.intValue();
        Quality1->setData(chosen == asTheSource ? QVariant() : QVariant(chosen));
    }
}

codecs::Orient TAppForm::orient() const {
    return ApplyOrientation1->isChecked() ? codecs::Orient::Upright : codecs::Orient::AsStored;
}

void TAppForm::ApplyOrientation1Click() {
    // The list's sizes and the preview follow the picture as it will be cut.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        SourceListView::showSize(ListView1->topLevelItem(i), orient());
    // The preview shows the kept copy in place, which a change of orientation drops.
    Image1->releasePicture();
    m_previewPicture.setOrient(orient());
    if (!Image1->isHidden())
        CizgileriGoster();
}

void TAppForm::applyGridPreset(const SocialPreset& preset, bool inverse) {
    m_socialPreset = preset;
    // The shape first: the redraws below then crop to the preset's own.
    if (preset.shape)
        setTileShape(*preset.shape);
    // Each setter signals only when its value really changes, which is when a redraw is due.
    SpinEdit1->setValue(preset.columns);
    SpinEdit2->setValue(preset.rows);
    Inverse1->setChecked(inverse);
    MakeOutputSizesEqual->setChecked(true);
    m_readoutUpdate->start();
}

namespace {

constexpr split::TileShape kSquare{1, 1};

SocialPreset instagram(int rows, split::TileShape shape = kSquare) {
    return {"Instagram", 3, rows, shape, true};
}

}  // namespace

void TAppForm::N3x32Click() {
    applyGridPreset({"Facebook", 3, 3, kSquare, true}, true);
}
void TAppForm::N3x11Click() {
    applyGridPreset(instagram(1), false);
}
void TAppForm::N3x31Click() {
    applyGridPreset(instagram(3), false);
}
void TAppForm::N3x41Click() {
    applyGridPreset(instagram(4), false);
}
void TAppForm::N3x51Click() {
    applyGridPreset(instagram(5), false);
}
void TAppForm::N3x61Click() {
    applyGridPreset(instagram(6), false);
}
void TAppForm::N2x21Click() {
    // Four pictures of one post, shown as they are.
    applyGridPreset({"Twitter", 2, 2, std::nullopt, false}, false);
}
void TAppForm::N3x3Portrait1Click() {
    applyGridPreset(instagram(3, {3, 4}), false);
}

void TAppForm::closeEvent(QCloseEvent* event) {
    saveWindowChoices(*this);
    QMainWindow::closeEvent(event);
}

void TAppForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!localPaths(event->mimeData()).empty())
        event->acceptProposedAction();
}

void TAppForm::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = localPaths(event->mimeData());
    if (paths.empty())
        return;
    event->acceptProposedAction();
    WMDropFiles(paths);
}

std::unique_ptr<TAppForm> startMainWindow(int argc, char** argv) {
    auto window = std::make_unique<TAppForm>();
    window->show();
    // Every argument is a file or folder, its bytes kept as given: a name that is not UTF-8
    // still names its file.
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i)
        paths.emplace_back(argv[i]);
    if (!paths.empty()) {
        QTimer::singleShot(0, window.get(), [form = window.get(), paths = std::move(paths)] {
            form->WMDropFiles(paths);
        });
    }
    return window;
}

}  // namespace tessellor::app
