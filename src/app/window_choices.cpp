#include "app/window_choices.h"

#include <QAction>
#include <QActionGroup>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QRadioButton>
#include <QTabWidget>
#include <QtGlobal>
#include <exception>
#include <optional>

#include "app/last_folder.h"
#include "app/main_window.h"
#include "app/preview_image.h"
#include "app/spin_edit.h"
#include "app/stored_text.h"
#include "app/tile_options.h"
#include "codecs/codec_table.h"
#include "codecs/encoder_options.h"
#include "platform/app_texts.h"
#include "platform/settings_store.h"
#include "service/update_check.h"

namespace tessellor::app {

namespace {

// The splitter bar keeps this much of the preview, and of the list beside it.
constexpr int kMinimumPreviewWidth = 30;
constexpr int kListRoom = 34;
constexpr char kSameAsSource[] = "source";

platform::SettingsStore programStore() {
    return platform::SettingsStore(platform::SettingsStore::defaultFolder(),
                                   service::settingsKeyName(platform::AppTitle()));
}

constexpr const char* kQualityKey = "TileQuality";
constexpr const char* kOldQualityKey = "JpegQuality";

}  // namespace

WindowChoices::WindowChoices(TAppForm& form) : m_tileOptions(form.tileOptions()) {
    const auto add = [this](const char* name, std::function<std::string()> read,
                            std::function<void(const std::string&)> apply) {
        m_choices.push_back({name, std::move(read), std::move(apply)});
    };
    const auto spin = [&add](const char* name, SpinEdit* box) {
        // The value a split would read: typed text settled into the range.
        add(
            name, [box] { return std::to_string(box->readValue()); },
            [box](const std::string& text) {
                if (const auto value = numberWithin(text, box->minimum(), box->maximum()))
                    box->setValue(*value);
            });
    };
    const auto check = [&add](const char* name, QCheckBox* box) {
        add(
            name, [box] { return flagText(box->isChecked()); },
            [box](const std::string& text) {
                if (const auto on = flagOf(text))
                    box->setChecked(*on);
            });
    };
    // Millimetres with one decimal, as "12.5"; only a box that is enabled takes a value.
    const auto millimetres = [&add](const char* name, QDoubleSpinBox* box) {
        add(
            name, [box] { return QString::number(box->value(), 'f', 1).toStdString(); },
            [box](const std::string& text) {
                bool ok = false;
                const double value = QString::fromStdString(text).toDouble(&ok);
                if (ok && box->isEnabled() && value >= box->minimum() && value <= box->maximum())
                    box->setValue(value);
            });
    };
    const auto folder = [&add](const char* name, QString& remembered) {
        add(
            name, [&remembered] { return remembered.toStdString(); },
            [&remembered](const std::string& text) {
                // A folder gone since is as good as none.
                const QString path = QString::fromStdString(text);
                if (QFileInfo(path).isDir())
                    remembered = path;
            });
    };

    // The window's place first: the preview's width is judged against the window's.
    add(
        "WindowGeometry", [&form] { return form.saveGeometry().toBase64().toStdString(); },
        [&form](const std::string& text) {
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
            // Qt checks the rest, and leaves the window as it is when it cannot use it.
            if (decoded && !decoded.decoded.isEmpty())
                form.restoreGeometry(decoded.decoded);
        });
    add(
        "PreviewWidth", [&form] { return std::to_string(form.Image1->minimumWidth()); },
        [&form](const std::string& text) {
            if (const auto width =
                    numberWithin(text, kMinimumPreviewWidth, form.width() - kListRoom))
                form.Image1->setFixedWidth(*width);
        });
    add(
        "Page", [&form] { return std::to_string(form.PageControl1->currentIndex()); },
        [&form](const std::string& text) {
            if (const auto page = numberWithin(text, 0, form.PageControl1->count() - 1))
                form.PageControl1->setCurrentIndex(*page);
        });
    spin("Columns", form.SpinEdit1);
    spin("Rows", form.SpinEdit2);
    check("Inverse", form.Inverse1);
    check("EqualOutputDimensions", form.MakeOutputSizesEqual);
    spin("TileWidth", form.SpinEdit3);
    spin("TileHeight", form.SpinEdit4);
    add(
        "ExcludeMargins", [&form] { return flagText(form.ExcludeMargins1->isChecked()); },
        [&form](const std::string& text) {
            if (const auto on = flagOf(text)) {
                form.ExcludeMargins1->setChecked(*on);
                form.ExcludeMargins1Click();
            }
        });
    spin("MarginLeft", form.SpinEditLeft);
    spin("MarginRight", form.SpinEditRight);
    spin("MarginTop", form.SpinEditTop);
    spin("MarginBottom", form.SpinEditBottom);
    add(
        "AddNumberPadding", [&form] { return flagText(form.AddNumberPadding1->isChecked()); },
        [&form](const std::string& text) {
            if (const auto on = flagOf(text))
                form.AddNumberPadding1->setChecked(*on);
        });
    add(
        "ApplyOrientation", [&form] { return flagText(form.ApplyOrientation1->isChecked()); },
        [&form](const std::string& text) {
            if (const auto on = flagOf(text)) {
                form.ApplyOrientation1->setChecked(*on);
                form.ApplyOrientation1Click();
            }
        });
    add(
        "KeepSourceDetails", [&form] { return flagText(form.KeepSourceDetails1->isChecked()); },
        [&form](const std::string& text) {
            if (const auto on = flagOf(text))
                form.KeepSourceDetails1->setChecked(*on);
        });
    // A format by its tile extension without the dot, or "source".
    add(
        "OutputFormat",
        [&form] {
            const QString extension = form.outputExtension();
            return extension.isEmpty() ? std::string(kSameAsSource)
                                       : extension.mid(1).toStdString();
        },
        [&form](const std::string& text) {
            const QString extension =
                text == kSameAsSource ? QString() : "." + QString::fromStdString(text);
            for (QAction* action : form.OutputFormatGroup->actions()) {
                if (action->data().toString() == extension)
                    action->setChecked(true);
            }
        });
    // A number, or "source" for as the source. See load() for the name it had before.
    add(
        kQualityKey,
        [&form] {
            const std::optional<int> quality = form.quality();
            return quality ? std::to_string(*quality) : std::string(kSameAsSource);
        },
        [&form](const std::string& text) {
            const codecs::QualityRange range = codecs::tileQuality();
            if (text == kSameAsSource)
                form.Quality1->setData(QVariant());
            else if (const auto quality = numberWithin(text, range.minimum, range.maximum))
                form.Quality1->setData(*quality);
        });
    // The paper by name, then its size in millimetres, which only a custom paper takes.
    add(
        "PaperSize", [&form] { return form.PaperSize1->currentText().toStdString(); },
        [&form](const std::string& text) {
            const int index = form.PaperSize1->findText(QString::fromStdString(text));
            if (index >= 0)
                form.PaperSize1->setCurrentIndex(index);
        });
    millimetres("PaperWidth", form.PaperWidth1);
    millimetres("PaperHeight", form.PaperHeight1);
    add(
        "PaperOrientation",
        [&form] {
            return std::string(form.Orientation1->currentIndex() == 1 ? "landscape" : "portrait");
        },
        [&form](const std::string& text) {
            if (text == "portrait" || text == "landscape")
                form.Orientation1->setCurrentIndex(text == "landscape" ? 1 : 0);
        });
    add(
        "PaperScale",
        [&form] { return std::string(form.ByResolution1->isChecked() ? "dpi" : "across"); },
        [&form](const std::string& text) {
            if (text == "dpi" || text == "across")
                (text == "dpi" ? form.ByResolution1 : form.ByAcross1)->setChecked(true);
        });
    spin("SheetsAcross", form.SpinEditAcross);
    spin("PrintResolution", form.SpinEditDpi);
    millimetres("GlueMargin", form.SpinEditGlue);
    folder("LastSourceFolder", LastSourceFolder());
    folder("LastOutputFolder", LastFolder());
}

void WindowChoices::load(const platform::SettingsStore& store) const {
    // The remembered folders outlive windows; a window starts with what the store holds.
    LastSourceFolder().clear();
    LastFolder().clear();
    for (const Choice& choice : m_choices) {
        try {
            std::optional<std::string> text = store.readText(choice.name);
            // Before a quality could be as the source, it was kept as JpegQuality, and every
            // window that closed saved it: its first-start 90 then did what as the source does
            // now (tiles on a JPEG's blocks cut without loss, the rest at 90), so it loads so.
            if (!text && choice.name == std::string_view(kQualityKey)) {
                text = store.readText(kOldQualityKey);
                if (text == std::to_string(codecs::kDefaultQuality))
                    text = kSameAsSource;
            }
            if (text)
                choice.apply(*text);
        } catch (const std::exception&) {
            // Not text, or unreadable: the control keeps its first-start value.
        }
    }
    m_tileOptions.load(store);
}

void WindowChoices::save(platform::SettingsStore& store) const {
    store.update([this](platform::SettingsValues& values) {
        for (const Choice& choice : m_choices)
            values.setText(choice.name, choice.read());
        m_tileOptions.save(values);
    });
}

void loadWindowChoices(TAppForm& form) {
    try {
        WindowChoices(form).load(programStore());
    } catch (const std::exception&) {
        // No store to read: a first start.
    }
}

bool saveWindowChoices(TAppForm& form) {
    try {
        platform::SettingsStore store = programStore();
        WindowChoices(form).save(store);
        return true;
    } catch (const std::exception& error) {
        qWarning("The window's choices were not saved: %s", error.what());
        return false;
    }
}

}  // namespace tessellor::app
