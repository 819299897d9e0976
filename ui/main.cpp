#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Orvane Dodidi Client"));
    window.setMinimumSize(400, 200);
    window.show();
    return app.exec();
}
