#include <QApplication>

#include "ui/main_tab.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(QString::fromLatin1(orvane::kOrganizationName));
    // The date this file was compiled: the build date in the window's title.
    QCoreApplication::setApplicationName(orvane::application_name(__DATE__));

    MainTab window;
    window.setWindowFlags(Qt::Window);
    // Linux window managers show no name for an untitled window: give it the application's.
    window.setWindowTitle(QCoreApplication::applicationName());
    window.show();
    return app.exec();
}
