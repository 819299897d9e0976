#include "ui/console.h"

#include <QCoreApplication>
#include <QPalette>
#include <QTextCursor>
#include <QThread>

#include "device/log_lines.h"

namespace {

const char kWhite[] = "<span style=\"color:#ffffff;\">";
const char kGreen[] = "<span style=\"color:#00ff00;\">";
const char kRed[] = "<span style=\"color:#ff0000;\">";
const char kCloser[] = "</span></p>";

QString make_line(const char* opener, const QString& text)
{
    return QLatin1String(opener) + text + QLatin1String(kCloser);
}

void append_now(orvane::LogColour colour, const QString& text)
{
    Console* console = orvane::log_console.data();
    if (!console)
        return;
    switch (colour) {
    case orvane::LogColour::White: console->append_msg(text); break;
    case orvane::LogColour::Green: console->append_ok(text); break;
    case orvane::LogColour::Red: console->append_err(text); break;
    }
}

// Lines from other threads are posted to the application object on the GUI thread:
// the same event queue as the workers' queued signals, so one thread's lines and
// signals keep their order; the Console is looked up only when the line arrives.
void console_sink(orvane::LogColour colour, const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        append_now(colour, text);
        return;
    }
    QMetaObject::invokeMethod(
        app, [colour, text] { append_now(colour, text); }, Qt::QueuedConnection);
}

}  // namespace

namespace orvane {

QPointer<Console> log_console;

void set_log_console(Console* console)
{
    log_console = console;
    set_log_sink(console ? console_sink : nullptr);
}

QString white_line(const QString& text) { return make_line(kWhite, text); }
QString green_line(const QString& text) { return make_line(kGreen, text); }
QString red_line(const QString& text) { return make_line(kRed, text); }

}  // namespace orvane

Console::Console(QWidget* parent) : QTextEdit(parent)
{
    setMinimumWidth(400);
    setReadOnly(true);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(0, 0, 0, 255)));
    setPalette(palette);
    setFont(QFont(QStringLiteral("Courier"), 9));
}

Console::~Console()
{
    if (orvane::log_console == this)
        orvane::set_log_console(nullptr);
}

void Console::append_msg(const QString& text) { append_line(kWhite, text); }
void Console::append_ok(const QString& text) { append_line(kGreen, text); }
void Console::append_err(const QString& text) { append_line(kRed, text); }

void Console::append_line(const char* opener, const QString& text)
{
    append(make_line(opener, text));
    // Follow the last line, whatever the user scrolled to or selected.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}
