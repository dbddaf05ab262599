/*
 * Drives the real main window through its add, drop, reorder and delete commands and checks the
 * list rows, the status text, the preview and the message boxes that result. init() gives each
 * test a new folder, message recorder and window, and cleanup() takes them down again. A test puts
 * its fixtures in the folder, queues the answers the file and folder dialogs will give on
 * m_dialogs, and only then triggers the menu action; drops need no answers and are sent to the
 * window as events. Results are read back as captions by rows(), as raw path bytes by rowPaths(),
 * and as the lines of the skipped-files box by skippedLines().
 */
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/display_path.h"
#include "app/file_dialogs.h"
#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/splitter_bar.h"
#include "app/tessellor_application.h"
#include "platform/message_box.h"
#include "support/built_formats.h"
#include "support/message_recorder.h"
#include "support/scripted_dialogs.h"
#include "support/test_window.h"

using tessellor::app::FileDialogs;
using tessellor::app::SourceListView;
using tessellor::app::TAppForm;
namespace platform = tessellor::platform;

namespace {

using ScriptedDialogs = tessellor::testing::ScriptedDialogs;

// TESSELLOR_FIXTURES has to be a string literal, because it is joined to "/decode/" at compile
// time.
QString fixture(const char* name) {
    return QStringLiteral(TESSELLOR_FIXTURES "/decode/") + QLatin1String(name);
}

}  // namespace

// The helpers work on the members that init() sets up, so they can be used only inside a running
// test.
class SourceListTest : public QObject {
    Q_OBJECT

private:
    // Each test has a window of its own, so rows, selection and preview do not carry over into the
    // next one.
    std::unique_ptr<TAppForm> m_form;
    // Filled in by makeTestWindow in init() and not deleted here. Answers must be queued on it
    // before the action that opens the dialog is triggered.
    ScriptedDialogs* m_dialogs = nullptr;
    // Created before the window and reset after it, so boxes raised while the window is built or
    // torn down are recorded too.
    std::unique_ptr<tessellor::testing::MessageRecorder> m_recorder;
    // Held by pointer so that each test starts with an empty folder under a new path.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Copies a fixture to the name `as` under the test's folder, creating the folders in between,
    // and returns the full path. `as` is relative: "tree/sub/d.tif" makes tree and tree/sub first.
    QString place(const char* fixtureName, const QString& as) {
        const QString target = m_dir->filePath(as);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy refuses to overwrite, so a file left under this name would make the copy
        // fail.
        QFile::remove(target);
        // QVERIFY leaves a function with a plain return, which one returning a string cannot have,
        // so a failed copy ends the whole run instead.
        if (!QFile::copy(fixture(fixtureName), target))
            qFatal("cannot copy %s", fixtureName);
        return target;
    }

    // Writes a file no picture format accepts; its suffix decides how it fails. With .txt the
    // extension is reported as unknown, while with .jpg or .png the name passes for a picture and
    // the contents do not.
    QString writeText(const QString& as) {
        const QString target = m_dir->filePath(as);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write("not a picture");
        // The QFile closes as the function returns, so the text is on disk before the caller uses
        // the path.
        return target;
    }

    // The picture fixture under a name given as the system's bytes, which need not be UTF-8.
    std::string placeBytes(const char* fixtureName, const std::string& as) {
        // Joined as bytes: going through a QString would turn a lone \xe9 into U+FFFD, and the
        // file would get another name.
        const std::string target = QFile::encodeName(m_dir->path()).toStdString() + "/" + as;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(QFile::encodeName(fixture(fixtureName)).toStdString(), target);
        return target;
    }

    // The path bytes held by the rows, for names whose caption cannot be turned back into the
    // path.
    std::vector<std::string> rowPaths() const {
        std::vector<std::string> result;
        for (int i = 0; i < m_form->ListView1->topLevelItemCount(); ++i)
            result.push_back(SourceListView::pathOf(m_form->ListView1->topLevelItem(i)));
        return result;
    }

    // The file lines of the one box that names the files a load passed over.
    QStringList skippedLines() const {
        // Found by caption, since a missing path gets a box of its own, captioned "Error", that
        // may come before it.
        const auto box = std::find_if(m_recorder->messages.begin(), m_recorder->messages.end(),
                                      [](const auto& m) { return m.caption == "Tessellor"; });
        // No such box gives an empty list, so a test that counts lines fails on the count and does
        // not read past the end.
        if (box == m_recorder->messages.end())
            return {};
        // A wrong icon comes back as a line that holds no path, which makes the callers' checks
        // fail with a readable reason.
        if (box->icon != platform::MessageIcon::Error)
            return {"(not an error box)"};
        // The box separates its lines with a carriage return: "a: x\rb: y" gives two lines.
        return QString::fromStdString(box->text).split('\r');
    }

    // Each row as its three columns joined by bars. A 7 x 5 picture reads "path|7|5"; one whose
    // size could not be read has two empty columns and reads "path||", which is why the tests look
    // for that ending.
    QStringList rows() const {
        QStringList result;
        for (int i = 0; i < m_form->ListView1->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = m_form->ListView1->topLevelItem(i);
            result << row->text(0) + "|" + row->text(1) + "|" + row->text(2);
        }
        return result;
    }

    // For names a QString can hold; names in other bytes go through dropBytes().
    void dropPaths(const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        dropUrls(urls);
    }

    // As a file manager hands them over: percent-encoded bytes in a text/uri-list.
    void dropBytes(const std::vector<std::string>& paths) {
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls << QUrl::fromEncoded("file://" +
                                      QByteArray::fromStdString(path).toPercentEncoding("/"));
        dropUrls(urls);
    }

    // Plays a whole drop on the window. sendEvent delivers at once, so the window's handler has
    // run by the time this returns and the rows can be checked directly.
    void dropUrls(const QList<QUrl>& urls) {
        // The events keep only a pointer to this object, so it has to outlive both of them.
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at(10, 10);
        // A drop is preceded by a drag entering the window, so the enter event is sent first with
        // the same data.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_form.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_form.get(), &drop);
    }

private slots:
    void init() {
        // The recorder comes first, then the folder, then the window; cleanup() starts with the
        // window.
        m_recorder = std::make_unique<tessellor::testing::MessageRecorder>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_form = tessellor::testing::makeTestWindow(&m_dialogs);
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup() {
        // The window goes while the recorder is still in place to take any box it raises on
        // closing.
        m_form.reset();
        m_recorder.reset();
        // QTemporaryDir cannot remove a name that is not UTF-8.
        std::filesystem::remove_all(QFile::encodeName(m_dir->path()).toStdString());
        // Last, because the removal by hand above still asks it for the path.
        m_dir.reset();
    }

    // The same picture is chosen twice on purpose: a duplicate gets a row of its own.
    void addFileListsSizesAndShowsThePreviewOnce() {
        const QString png = place("png-rgb-8.png", "a.png");
        const QString jpeg = place("jpeg-baseline.jpg", "b.jpg");
        m_dialogs->pictures.push_back({png, jpeg, png});
        QVERIFY(m_form->Image1->isHidden());
        m_form->AddFile1->trigger();
        QVERIFY(tessellor::testing::waitForPreview(*m_form));

        const QImage shown = m_form->Image1->picture();
        // The JPEG's size is not spelled out here: its part of the expected row is taken from the
        // row itself, so this line checks only its path and place. The next check makes sure the
        // size columns are not empty.
        QCOMPARE(rows(),
                 (QStringList{png + "|7|5", jpeg + "|" + rows()[1].section('|', 1), png + "|7|5"}));
        QVERIFY(!rows()[1].endsWith("||"));
        QCOMPARE(m_form->statusText(), QStringLiteral("3 images"));
        QVERIFY(m_form->Image1->isVisible());
        QVERIFY(m_form->Splitter1->isVisible());
        QVERIFY(m_form->Splitter1->x() < m_form->Image1->x());
        // The first added row ends up selected, which tests that select rows themselves have to
        // allow for.
        QVERIFY(m_form->ListView1->topLevelItem(0)->isSelected());
        QCOMPARE(shown.size(), QSize(7, 5));

        // Later adds leave the preview alone.
        m_dialogs->pictures.push_back({jpeg});
        m_form->AddFile1->trigger();
        QCOMPARE(m_form->Image1->picture(), shown);
        QCOMPARE(m_form->statusText(), QStringLiteral("4 images"));

        // Cancel changes nothing.
        m_dialogs->pictures.push_back({});
        m_form->AddFile1->trigger();
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 4);
    }

    // The unreadable file stands between two readable ones, so both sides of the stop can be seen:
    // the one before keeps its size, the failing one keeps a row without a size, and the one after
    // gets no row.
    void addFileStopsAtTheFirstFileThatCannotBeRead() {
        const QString good = place("png-rgb-8.png", "good.png");
        const QString text = writeText("notes.txt");
        m_dialogs->pictures.push_back({good, text, good});
        m_form->AddFile1->trigger();
        QCOMPARE(rows(), (QStringList{good + "|7|5", text + "||"}));
        // The error is reported in a single box, and its text is the reason alone, without the
        // path.
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Tessellor"));
        QCOMPARE(m_recorder->messages[0].text,
                 std::string("Unknown picture file extension (.txt)"));
        QCOMPARE(m_form->statusText(), QString());  // the count is not refreshed
    }

    void addFolderScansTheTreeDepthFirst() {
        // The names cover the suffix rule: "a.PNG" and "b.Jpeg" count whatever their case,
        // ".hidden.png" counts although it is hidden, and "x.tiff.bak" does not, because only the
        // last suffix matters.
        place("png-rgb-8.png", "tree/a.PNG");
        place("jpeg-grey.jpg", "tree/b.Jpeg");
        writeText("tree/c.txt");
        place("tiff-rgb-strips.tif", "tree/sub/d.tif");
        place("png-rgb-8.png", "tree/.hidden.png");
        writeText("tree/x.tiff.bak");
        const QString tree = m_dir->filePath("tree");

        // The expected order is the file system's own, with sub's picture where sub comes.
        QStringList expected;
        // The order of a directory_iterator is unspecified, so it is read from the same folder and
        // not assumed. sub holds one picture, so no order inside it has to be predicted.
        for (const auto& entry : std::filesystem::directory_iterator(tree.toStdString())) {
            const QString name = QString::fromStdString(entry.path().filename().string());
            if (name == "sub")
                expected << tree + "/sub/d.tif";
            else if (name != "c.txt" && name != "x.tiff.bak")
                expected << tree + "/" + name;
        }

        m_dialogs->folders.push_back(QStringList{tree});
        m_form->AddFolder1->trigger();
        QStringList listed;
        for (const QString& row : rows())
            listed << row.section('|', 0, 0);
        QCOMPARE(listed, expected);
        QVERIFY(!rows().join(' ').contains("||"));
        QCOMPARE(m_form->statusText(), QStringLiteral("4 images"));
        QCOMPARE(tessellor::app::LastSourceFolder(), tree);
        // The first dialog was opened with an empty start folder.
        QCOMPARE(m_dialogs->folderStarts, QStringList{QString()});

        // The next dialog starts at the last folder; Cancel still rewrites the count.
        m_form->setStatusText("stale");
        // nullopt stands for Cancel. The text "stale" set before it shows that the count is
        // written again even though no row was added.
        m_dialogs->folders.push_back(std::nullopt);
        m_form->AddFolder1->trigger();
        QCOMPARE(m_dialogs->folderStarts.last(), tree);
        QCOMPARE(m_form->statusText(), QStringLiteral("4 images"));
    }

    void addFolderGoesOnPastFilesItCannotRead() {
        const QString good = place("png-rgb-8.png", "first/good.png");
        const QString damaged = m_dir->filePath("first/damaged.png");
        QFile bad(damaged);
        bad.open(QIODevice::WriteOnly);
        // The first eight bytes are the proper PNG signature, but no valid header follows, so no
        // size can be read.
        bad.write("\x89PNG\r\n\x1a\n garbage");
        // Closed before the scan, so that the bytes are in the file when it is read.
        bad.close();
        const QString text = writeText("second/notes.jpg");
        const QString later = place("gif-global.gif", "second/later.gif");
        m_dialogs->folders.push_back(
            QStringList{m_dir->filePath("first"), m_dir->filePath("second")});
        m_form->AddFolder1->trigger();

        // Sorted because the order inside a folder is the file system's. Sorted by path, the rows
        // run first/damaged, first/good, second/later, second/notes.
        QStringList sorted = rows();
        sorted.sort();
        QCOMPARE(sorted.size(), 4);
        QCOMPARE(sorted[0], damaged + "||");
        QCOMPARE(sorted[1], good + "|7|5");
        QVERIFY(sorted[2].startsWith(later + "|") && !sorted[2].endsWith("||"));
        QCOMPARE(sorted[3], text + "||");
        QCOMPARE(m_form->statusText(), QStringLiteral("4 images"));

        // One box for the whole command, a line for each file passed over, in the order they
        // were met; these reasons name their files, so the path is not put before them again.
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        const QStringList lines = skippedLines();
        QVERIFY2(lines.size() == 2, m_recorder->messages[0].text.c_str());
        // The failing files lie in different folders, and the folders are taken in the order
        // chosen, so damaged.png comes first whatever the order inside each folder.
        QCOMPARE(lines[0].count(damaged), 1);
        QCOMPARE(lines[1].count(text), 1);
    }

    void aFolderReachedByManyLinksIsListedOnce() {
        place("png-rgb-8.png", "fan/real/p.png");
        place("gif-global.gif", "fan/real/q.gif");
        // Two links to the subfolder and one back up to the top.
        QVERIFY(QFile::link(m_dir->filePath("fan/real"), m_dir->filePath("fan/one")));
        QVERIFY(QFile::link(m_dir->filePath("fan/real"), m_dir->filePath("fan/two")));
        // A scan that followed this link without noticing where it leads would go round fan, real
        // and back without end.
        QVERIFY(QFile::link(m_dir->filePath("fan"), m_dir->filePath("fan/real/back")));
        m_dialogs->folders.push_back(QStringList{m_dir->filePath("fan")});
        m_form->AddFolder1->trigger();
        // Only file names are compared: whether the pictures are reached through real, one or two
        // depends on the order in which the file system lists those names.
        QStringList names;
        for (const QString& row : rows())
            names << QFileInfo(row.section('|', 0, 0)).fileName();
        names.sort();
        QCOMPARE(names, (QStringList{"p.png", "q.gif"}));
        QVERIFY(m_recorder->messages.empty());
    }

    void dropsGoOnPastFilesThatCannotBeReadAndReportMissingPaths() {
        // Dropped by itself, a file with an unknown suffix still gets a row and a reason, while a
        // folder scan leaves such names out.
        const QString text = writeText("readme.txt");
        const QString folder = m_dir->filePath("dropped");
        place("gif-global.gif", "dropped/one.gif");
        const QString cut = writeText("dropped/zz-not-a-picture.png");
        const QString missing = m_dir->filePath("gone.png");
        // Longer than the 259 characters an old buffer held: examined whole.
        const QString deep = m_dir->filePath(QString("d").repeated(120) + "/" +
                                             QString("e").repeated(120) + "/long.bmp");
        // place() wants a path relative to the test's folder, so the folder and the slash after it
        // are cut off. The long path is made of two names of 120 characters, since a single name
        // of that total length would exceed the usual limit for one file name.
        place("bmp-24.bmp", deep.mid(m_dir->path().size() + 1));
        // The length of the temporary folder's own path varies, so this confirms that the case
        // really is a long one.
        QVERIFY(deep.size() > 259);

        dropPaths({text, missing, folder, deep});
        QStringList listed = rows();
        // Four rows from four paths: one for the text file, none for the missing path, two from
        // the folder and one for the long path.
        QCOMPARE(listed.size(), 4);
        QCOMPARE(listed[0], text + "||");
        // The dropped folder in scan order, its failing file in place.
        QStringList fromFolder = listed.mid(1, 2);
        fromFolder.sort();
        QVERIFY(fromFolder[0].startsWith(folder + "/one.gif|"));
        QVERIFY(!fromFolder[0].endsWith("||"));
        QCOMPARE(fromFolder[1], cut + "||");
        QVERIFY(listed[3].startsWith(deep + "|"));
        QVERIFY(!listed[3].endsWith("||"));

        // The missing path's own box comes at once, the files passed over in one box at the end.
        QCOMPARE(m_recorder->messages.size(), std::size_t{2});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Error"));
        QCOMPARE(QString::fromStdString(m_recorder->messages[0].text),
                 "Not a valid file: " + missing);
        const QStringList lines = skippedLines();
        QVERIFY2(lines.size() == 2, m_recorder->messages[1].text.c_str());
        // This reason does not name its file, so the path and a colon are put in front of it.
        QCOMPARE(lines[0], text + ": Unknown picture file extension (.txt)");
        QVERIFY2(lines[1].contains(cut), qPrintable(lines[1]));
        // The count is of rows, so the two files that could not be read are included.
        QCOMPARE(m_form->statusText(), QStringLiteral("4 images"));
    }

    // Cut short after its header, a picture passes the size probe and fails when the preview
    // reads it whole: the load still names it, once.
    void aPictureThatFailsInThePreviewIsNamed() {
        QFile whole(fixture("png-rgb-8.png"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QString cut = m_dir->filePath("cut.png");
        QFile out(cut);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Half of the file keeps the start, where the size stands, and loses the rest of the
        // picture data.
        out.write(whole.readAll().left(whole.size() / 2));
        out.close();
        const QString good = place("gif-global.gif", "good.gif");

        // The cut picture comes first, so it is the first one the preview tries.
        dropPaths({cut, good});
        QCOMPARE(m_form->ListView1->topLevelItemCount(), 2);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        const QStringList lines = skippedLines();
        QVERIFY2(lines.size() == 1, m_recorder->messages[0].text.c_str());
        QCOMPARE(lines[0].count(cut), 1);
        QCOMPARE(m_form->statusText(), QStringLiteral("2 images"));
    }

    void dropUrlsGiveThePathsBytes_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("path");
        // %E9 alone is not valid UTF-8, so the path comes out right only if the byte is passed on
        // undecoded.
        QTest::newRow("Latin-1 byte")
            << QByteArray("file:///tmp/caf%E9.png") << QByteArray("/tmp/caf\xe9.png");
        QTest::newRow("UTF-8") << QByteArray("file:///tmp/caf%C3%A9.png")
                               << QByteArray("/tmp/caf\xc3\xa9.png");
        // Decoding must happen exactly once: %25 gives a plain percent sign, and %3F and %23 give
        // signs that would start a query or a fragment if they stood in the URL unescaped.
        QTest::newRow("escaped signs")
            << QByteArray("file:///tmp/100%25%20%3F%23.png") << QByteArray("/tmp/100% ?#.png");
        // The local host is dropped from the path, while another host is kept in front of it after
        // two slashes.
        QTest::newRow("localhost")
            << QByteArray("file://localhost/tmp/a.png") << QByteArray("/tmp/a.png");
        QTest::newRow("another host")
            << QByteArray("file://nas/share/a.png") << QByteArray("//nas/share/a.png");
    }

    void dropUrlsGiveThePathsBytes() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, path);
        // The same URL is built in two ways, from encoded bytes and from parsed text, and both
        // must lead to the same path bytes.
        QCOMPARE(QByteArray::fromStdString(tessellor::app::localPathBytes(QUrl::fromEncoded(url))),
                 path);
        // As a text/uri-list line is read.
        QCOMPARE(QByteArray::fromStdString(
                     tessellor::app::localPathBytes(QUrl(QString::fromLatin1(url)))),
                 path);
    }

    // The bytes the system gave go from the scan or the drop through the list, the preview and
    // the split; only the caption is decoded.
    void aNameThatIsNotUtf8IsListedPreviewedAndCut_data() {
        // The ways a path can enter the list: from a scan started by the dialog, from a scan of a
        // dropped folder, or directly from the drop.
        QTest::addColumn<QString>("how");
        QTest::newRow("Add Folder") << "folder";
        QTest::newRow("dropped folder") << "drop folder";
        QTest::newRow("dropped file") << "drop file";
    }

    void aNameThatIsNotUtf8IsListedPreviewedAndCut() {
        QFETCH(QString, how);
        const std::string file = placeBytes("png-rgb-8.png", "pics/caf\xe9.png");
        const std::string folder = std::filesystem::path(file).parent_path().string();
        if (how == "folder") {
            // The folder's own name is plain, so the dialog can return it as a QString; only the
            // file found inside has the odd byte.
            m_dialogs->folders.push_back(QStringList{m_dir->filePath("pics")});
            m_form->AddFolder1->trigger();
        } else {
            dropBytes({how == "drop file" ? file : folder});
        }
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QVERIFY(m_recorder->messages.empty());
        // The row must hold the exact byte \xe9, while the caption checked next shows U+FFFD in
        // its place.
        QCOMPARE(rowPaths(), std::vector<std::string>{file});
        QCOMPARE(rows(),
                 QStringList{m_dir->filePath(QString::fromUtf8("pics/caf\uFFFD.png")) + "|7|5"});
        QCOMPARE(m_form->Image1->picture().size(), QSize(7, 5));

        const QString out = m_dir->filePath("out");
        // A grid of 2 by 1 cuts the picture into two tiles, whose names are built from the
        // source's name.
        tessellor::testing::splitByGridInto(*m_form, *m_dialogs, out, 2, 1);
        QCOMPARE(m_recorder->messages.size(), std::size_t{1});
        QCOMPARE(m_recorder->messages[0].caption, std::string("Success"));
        // Read through std::filesystem to keep the bytes: a QString would hide whether \xe9 or its
        // replacement was written.
        std::vector<std::string> tiles;
        for (const auto& entry : std::filesystem::directory_iterator(out.toStdString()))
            tiles.push_back(entry.path().filename().string());
        std::sort(tiles.begin(), tiles.end());
        QCOMPARE(tiles, (std::vector<std::string>{"caf\xe9-1.png", "caf\xe9-2.png"}));
    }

    // Rows are numbered from 0, and the moved row lands just before the row it is dropped on. For
    // B onto D, taking out row 1 leaves ACD, and B goes in before D, giving ACBD; the target has
    // moved from 3 to 2 by then. A row dropped on itself stays where it is.
    void dragReorder_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("order");
        QTest::newRow("B onto D") << 1 << 3 << "ACBD";
        QTest::newRow("D onto A") << 3 << 0 << "DABC";
        QTest::newRow("A onto A") << 0 << 0 << "ABCD";
        QTest::newRow("C onto B") << 2 << 1 << "ACBD";
    }

    void dragReorder() {
        QFETCH(int, dragged);
        QFETCH(int, target);
        QFETCH(QString, order);
        // Names that are not UTF-8: the moved row must carry its bytes, not its caption.
        for (const char* name : {"A", "B", "C", "D"}) {
            QTreeWidgetItem* row = m_form->ListView1->appendPath(std::string(name) + "\xe9");
            // The size columns are filled so that a move that rebuilt the row from its path alone
            // would show.
            row->setText(1, "1");
            row->setText(2, "2");
        }
        m_form->ListView1->topLevelItem(dragged)->setSelected(true);
        // The drop handler is called directly with the target row, so no mouse drag has to be
        // played.
        m_form->ListView1->ListView1DragDrop(target);
        QString actual;
        for (int i = 0; i < 4; ++i) {
            const QTreeWidgetItem* row = m_form->ListView1->topLevelItem(i);
            const std::string path = SourceListView::pathOf(row);
            QCOMPARE(path.substr(1), std::string("\xe9"));
            // The undecodable byte shows as one replacement character, so a row rebuilt from its
            // caption would fail the byte check above.
            QCOMPARE(row->text(0), QString(QLatin1Char(path[0])) + QChar(0xFFFD));
            QCOMPARE(row->text(2), QStringLiteral("2"));
            actual += QLatin1Char(path[0]);
        }
        QCOMPARE(actual, order);
        // The moved row does not stay selected, not even when it was dropped on itself.
        QVERIFY(m_form->ListView1->selectedItems().isEmpty());
    }

    void onlyTheFirstSelectedRowMoves() {
        for (const char* name : {"A", "B", "C", "D"})
            m_form->ListView1->appendRow(name, "", "");
        m_form->ListView1->topLevelItem(1)->setSelected(true);
        m_form->ListView1->topLevelItem(2)->setSelected(true);
        // B and C are selected and dropped on A. Only B moves, to just before A, which gives BACD.
        m_form->ListView1->ListView1DragDrop(0);
        QString actual;
        for (int i = 0; i < 4; ++i)
            actual += m_form->ListView1->topLevelItem(i)->text(0);
        QCOMPARE(actual, QStringLiteral("BACD"));
        QCOMPARE(m_form->ListView1->selectedItems().size(), 1);  // C stays selected
    }

    void deletesRefreshTheCountAndKeepThePreview() {
        const QString png = place("png-rgb-8.png", "a.png");
        m_dialogs->pictures.push_back({png});
        m_form->AddFile1->trigger();
        QVERIFY(tessellor::testing::waitForPreview(*m_form));
        QCOMPARE(m_form->statusText(), QStringLiteral("1 image"));
        const QImage shown = m_form->Image1->picture();
        // Eleven plain rows and the picture make twelve.
        for (int i = 0; i < 11; ++i)
            m_form->ListView1->appendRow(QString::number(i), "", "");
        // These rows were put straight into the list and not added by a menu action, so the count
        // is refreshed by hand.
        m_form->SayiDegisti();
        QCOMPARE(m_form->statusText(), QStringLiteral("12 images"));

        // Adding the picture selected row 0. Left selected, it would be deleted along with rows 3
        // and 5, leaving 9 rows instead of 10.
        m_form->ListView1->clearSelection();
        m_form->ListView1->topLevelItem(3)->setSelected(true);
        m_form->ListView1->topLevelItem(5)->setSelected(true);
        m_form->Delete1->trigger();
        QCOMPARE(m_form->statusText(), QStringLiteral("10 images"));
        m_form->DeleteAll1->trigger();
        QCOMPARE(m_form->statusText(), QStringLiteral("0 image"));
        QVERIFY(m_form->Image1->isVisible());
        // The picture's own row is gone by now, yet the preview must still hold the same pixels.
        QCOMPARE(m_form->Image1->picture(), shown);
    }

    void dialogsAreSetUpForPicturesAndFolders() {
        tessellor::app::PictureOpenDialog pictures;
        using tessellor::testing::ofBuiltFormats;
        // Each entry pairs a suffix with the text expected for it, and ofBuiltFormats makes the
        // expected list from these pairs.
        const QStringList patterns = ofBuiltFormats<QStringList>({{".png", "*.png"},
                                                                  {".jpg", "*.jpg *.jpeg"},
                                                                  {".gif", "*.gif"},
                                                                  {".bmp", "*.bmp"},
                                                                  {".tif", "*.tif *.tiff"},
                                                                  {".webp", "*.webp"},
                                                                  {".heic", "*.heic *.heif"},
                                                                  {".avif", "*.avif"},
                                                                  {".jxl", "*.jxl"}});
        // The order is part of the check and differs between the two lists: the joint filter names
        // *.bmp before *.tif, while the single filters put TIFF before Bitmaps.
        QCOMPARE(pictures.nameFilters(),
                 QStringList{"All Image Files (" + patterns.join(' ') + ")"} +
                     ofBuiltFormats<QStringList>({{".png", "Portable Network Graphics (*.png)"},
                                                  {".jpg", "JPEG Image Files (*.jpg *.jpeg)"},
                                                  {".gif", "GIF Images (*.gif)"},
                                                  {".tif", "TIFF Images (*.tif *.tiff)"},
                                                  {".bmp", "Bitmaps (*.bmp)"},
                                                  {".webp", "WebP Images (*.webp)"},
                                                  {".heic", "HEIF Images (*.heic *.heif)"},
                                                  {".avif", "AVIF Images (*.avif)"},
                                                  {".jxl", "JPEG XL Images (*.jxl)"}}));
        // This mode lets several files be chosen at once, as the Add File tests do with their
        // queued answers.
        QCOMPARE(pictures.fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(pictures.findChild<QWidget*>("PicturePreview"));

        const auto folders = tessellor::app::createFolderDialog(nullptr, m_dir->path(), true);
        QCOMPARE(folders->windowTitle(), QStringLiteral("Select folder:"));
        QCOMPARE(folders->labelText(QFileDialog::Accept), QStringLiteral("Select"));
        QCOMPARE(folders->fileMode(), QFileDialog::Directory);
    }
};

// The application object must exist before any widget is made and must outlive them, so it is
// declared first. qExec returns the number of failed tests, which makes the exit code nonzero when
// one fails.
int main(int argc, char** argv) {
    tessellor::app::TessellorApplication application(argc, argv);
    SourceListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "source_list_test.moc"
