// Helpers for the widget tests: answering the modal file dialogs, waiting for a run.
#pragma once

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "othersystems/nes_panel.h"

// Readable failures: gtest prints QString and QColor as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QColor& colour, std::ostream* os)
{
    *os << (colour.isValid() ? colour.name().toStdString() : std::string("no colour"));
}

namespace uitest {

struct DialogSeen {
    bool shown = false;
    QString caption;
    QStringList filters;
    QString directory;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
};

// Answers the next modal file dialog with `path` (empty: cancels it) and records what
// it showed. Must be armed before the call that opens the dialog.
inline std::shared_ptr<DialogSeen> answer_file_dialog(const QString& path)
{
    auto seen = std::make_shared<DialogSeen>();
    QTimer::singleShot(0, [seen, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen->shown = true;
        seen->caption = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        seen->directory = dialog->directory().absolutePath();
        seen->mode = dialog->acceptMode();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    });
    return seen;
}

// Processes events until `done` holds or 5 s have passed; true when it holds. Every run
// the tests start ends well within that, so a run that hangs fails its test soon.
inline bool wait_until(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The Console's lines as plain text, one entry per paragraph, without the blank that a
// line feed inside a paragraph becomes.
inline QStringList lines_of(const QTextEdit* edit)
{
    QStringList lines;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        lines << b.text().trimmed();
    return lines;
}

// The colour of line `n` of a log view. A line that does not exist, or has no text to
// carry a colour, fails the test and gives no colour instead of crashing it.
inline QColor colour_of_line(const QTextEdit* edit, int n)
{
    const QTextBlock block = edit->document()->findBlockByNumber(n);
    if (!block.isValid() || block.begin().atEnd()) {
        ADD_FAILURE() << "line " << n << " has no text (the view has " << edit->document()->blockCount()
                      << " lines)";
        return QColor();
    }
    return block.begin().fragment().charFormat().foreground().color();
}

// The rows of a combo box, as shown.
inline QStringList items_of(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// A RAM-type handler that counts its calls: installed in place of a panel's, it tells how
// many connections reach it.
inline int handler_calls = 0;
inline void count_handler(int) { ++handler_calls; }

// The NES panel lists `dir` while the guard lives (an empty QString: a directory that
// does not exist), then the program's own mapper directory again.
class ScriptDirGuard {
public:
    explicit ScriptDirGuard(const QString& dir)
    {
        orvane::testing::set_nes_script_dir(dir.isEmpty() ? QStringLiteral("/nonexistent/mapper/") : dir);
    }
    ~ScriptDirGuard() { orvane::testing::set_nes_script_dir(QString()); }
    ScriptDirGuard(const ScriptDirGuard&) = delete;
    ScriptDirGuard& operator=(const ScriptDirGuard&) = delete;
};

}  // namespace uitest
