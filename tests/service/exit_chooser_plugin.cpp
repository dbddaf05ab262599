// A Qt generic plugin for the exit test: loaded into the real program (QT_QPA_GENERIC_PLUGINS),
// it chooses File > Exit shortly after the main window's first checker tick has started the
// update check, and says so on standard error.
#include <QAction>
#include <QApplication>
#include <QGenericPlugin>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

// Long enough for the check to be waiting for the settings store, well inside its wait.
constexpr int kExitAfterCheckStartMs = 500;

}  // namespace

class ExitChooserPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "exit_chooser_plugin.json")

public:
    QObject* create(const QString&, const QString&) override {
        auto* watcher = new QTimer;
        connect(watcher, &QTimer::timeout, watcher, [watcher] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* checker = window->findChild<QTimer*>(QStringLiteral("TimerChecker"));
                auto* exit = window->findChild<QAction*>(QStringLiteral("MenuItem2"));
                if (!checker || !exit)
                    continue;
                watcher->stop();
                connect(
                    checker, &QTimer::timeout, exit,
                    [exit] {
                        QTimer::singleShot(kExitAfterCheckStartMs, exit, [exit] {
                            std::fputs("exit chooser: File > Exit\n", stderr);
                            exit->trigger();
                        });
                    },
                    Qt::SingleShotConnection);
                return;
            }
        });
        watcher->start(10);
        return watcher;
    }
};

#include "exit_chooser_plugin.moc"
