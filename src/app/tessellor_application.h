#pragma once

#include <QApplication>

namespace tessellor::app {

// The application object: any std::exception that leaves an event handler is shown in the
// one error box, titled with the application title, and the program goes on.
class TessellorApplication : public QApplication {
    Q_OBJECT

public:
    TessellorApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error in the top-level error box.
void showErrorBox(const std::exception& error);

}  // namespace tessellor::app
