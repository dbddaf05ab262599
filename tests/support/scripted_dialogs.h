#pragma once

#include <QStringList>
#include <deque>
#include <optional>

#include "app/file_dialogs.h"

namespace tessellor::testing {

// Answers the main window's file and folder dialogs from queues instead of showing them.
class ScriptedDialogs : public app::FileDialogs {
public:
    std::deque<QStringList> pictures;
    std::deque<std::optional<QStringList>> folders;
    QStringList pictureStarts;  // where each picture dialog would have opened
    QStringList folderStarts;   // where each folder dialog would have opened
    std::vector<bool> folderSeveral;

    QStringList choosePictures(QWidget*, const QString& start) override {
        pictureStarts << start;
        if (pictures.empty())
            return {};
        QStringList answer = pictures.front();
        pictures.pop_front();
        return answer;
    }

    std::optional<QStringList> chooseFolders(QWidget*, const QString& start,
                                             bool several) override {
        folderStarts << start;
        folderSeveral.push_back(several);
        if (folders.empty())
            return std::nullopt;
        auto answer = folders.front();
        folders.pop_front();
        return answer;
    }
};

}  // namespace tessellor::testing
