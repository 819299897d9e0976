// The window's log view: one coloured HTML line per message, always showing the last.
#pragma once

#include <QPointer>
#include <QTextEdit>

class Console : public QTextEdit {
public:
    explicit Console(QWidget* parent = nullptr);
    ~Console() override;

    void append_msg(const QString& text);  // white
    void append_ok(const QString& text);   // green
    void append_err(const QString& text);  // red

private:
    void append_line(const char* opener, const QString& text);
};

namespace orvane {

// The Console the driver's log lines go to; reads as unset once it is destroyed.
// GUI thread only: other threads reach it through log_msg/log_ok/log_err.
extern QPointer<Console> log_console;

// Publishes `console` (nullptr: none) and routes the driver's log lines to it.
void set_log_console(Console* console);

// The HTML line the Console appends for a text.
QString white_line(const QString& text);
QString green_line(const QString& text);
QString red_line(const QString& text);

}  // namespace orvane
