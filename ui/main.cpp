#include <QApplication>

#include "ui/main_tab.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The date this file was compiled is the build date in the window's title.
    orvane::set_application_identity(__DATE__);

    MainTab window;
    window.setWindowFlags(Qt::Window);
    // Linux window managers show no name for an untitled window: give it the application's.
    window.setWindowTitle(QCoreApplication::applicationName());
    window.show();
    return app.exec();
}
