// The "Split All" commands of the main window and the two splits they start.

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QTreeWidgetItem>

#include "app/file_dialogs.h"
#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/source_list_view.h"
#include "app/spin_edit.h"
#include "app/split_runner.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "platform/message_box.h"

namespace tessellor::app {

namespace {

std::string toLocalBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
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
    job.encoderOptions.quality = jpegQuality();
    return job;
}

void TAppForm::runAndReport(const split::SplitJob& job, const QString& foldername) {
    // The rows hold the file system's own bytes; each picture is read as it is cut, its rows
    // decoded as MyBitmap would decode them.
    const auto open = [](const std::string& path) { return codecs::openPictureRows(path); };
    if (!runSplitWithProgress(this, job, open))
        return;  // cancelled: nothing more to say
    platform::showMessage("Success", split::completionMessage(foldername.toStdString()),
                          platform::MessageIcon::Information);
}

void TAppForm::SplitByGridToFolder(const QString& foldername, int IgnoreTop, int IgnoreBottom,
                                   int IgnoreLeft, int IgnoreRight) {
    split::SplitJob job = splitJob(foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight);
    job.layout = split::GridSettings{SpinEdit1->value(), SpinEdit2->value(),
                                     MakeOutputSizesEqual->isChecked(), Inverse1->isChecked()};
    runAndReport(job, foldername);
}

void TAppForm::SplitByDimensionsToFolder(const QString& foldername, int SplitWidth, int SplitHeight,
                                         int IgnoreTop, int IgnoreBottom, int IgnoreLeft,
                                         int IgnoreRight) {
    split::SplitJob job = splitJob(foldername, IgnoreTop, IgnoreBottom, IgnoreLeft, IgnoreRight);
    job.layout = split::DimensionSettings{SplitWidth, SplitHeight};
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

}  // namespace tessellor::app
