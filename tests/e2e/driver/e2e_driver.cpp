// Drives the real orvane-client as a user would, for the end-to-end tests.
//
// Loaded with LD_PRELOAD; inert unless ORVANE_E2E_STEPS names a step file. When the
// program's QApplication is built, a timer starts walking the steps, one per line:
//
//   file PATH      the next file dialog gets PATH typed in and is accepted
//                  (an "already exists" question that follows is answered Yes)
//   click TEXT     click the push button captioned TEXT (waits until it is enabled)
//   tick TEXT      tick the check box captioned TEXT
//   choose TEXT    pick the combo-box item TEXT in whichever box lists it
//   set LABEL=TEXT pick the item TEXT in the combo box beside the label LABEL (for
//                  texts that several boxes list, such as "8 KB")
//   system NAME    select the entry NAME in the list of systems
//   wait TEXT      wait until the Console shows TEXT after the previous wait's match
//                  (gives up at once when ">Operation failure." comes first)
//   log PATH       write the Console's lines and the panel's choices to PATH
//   quit           close the window
//
// Lines starting with '#' are comments. A step that cannot be done within its time-out
// (ORVANE_E2E_STEP_TIMEOUT_MS, default 60 s) writes ORVANE_E2E_LOG (when set), says why
// on stderr and ends the process with 3.
// Clicks are queued, so the runner never sits inside a dialog's own event loop.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPollMs = 20;
constexpr qint64 kDefaultStepTimeoutMs = 60000;

struct Step {
    QString verb;
    QString arg;
};

QString plain_caption(QString text) { return text.remove(QLatin1Char('&')); }

// The window's log view: the text edit of the main window (not of a dialog).
QTextEdit* console()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(top))
            continue;
        if (auto* edit = top->findChild<QTextEdit*>())
            return edit;
    }
    return nullptr;
}

QString colour_name(const QColor& c)
{
    const QString hex = c.name();
    if (hex == QLatin1String("#ffffff")) return QStringLiteral("white");
    if (hex == QLatin1String("#00ff00")) return QStringLiteral("green");
    if (hex == QLatin1String("#ff0000")) return QStringLiteral("red");
    return hex;
}

// One line per paragraph: "<colour>\t<text>", then the current text of each combo box.
QByteArray console_report()
{
    QString out;
    if (QTextEdit* edit = console()) {
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
            QString colour = QStringLiteral("-");
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.isValid() && !f.text().isEmpty()) {
                    colour = colour_name(f.charFormat().foreground().color());
                    break;
                }
            }
            out += colour + QLatin1Char('\t') + b.text() + QLatin1Char('\n');
        }
    }
    out += QStringLiteral("[panel]\n");
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(top))
            continue;
        for (QComboBox* box : top->findChildren<QComboBox*>())
            if (box->isVisible() && box->count() > 0)
                out += QStringLiteral("combo\t") + box->currentText() + QLatin1Char('\n');
        for (QCheckBox* box : top->findChildren<QCheckBox*>())
            if (box->isVisible())
                out += QStringLiteral("check\t") + plain_caption(box->text()) +
                       (box->isChecked() ? QStringLiteral("\ton\n") : QStringLiteral("\toff\n"));
    }
    return out.toUtf8();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

template <class W>
W* find_widget(const QString& caption)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (W* w : top->findChildren<W*>())
            if (w->isVisible() && plain_caption(w->text()) == caption)
                return w;
    return nullptr;
}

class StepRunner : public QObject {
public:
    StepRunner(QList<Step> steps, QString log_path, qint64 step_timeout_ms)
        : steps_(std::move(steps)), log_path_(std::move(log_path)), step_timeout_ms_(step_timeout_ms)
    {
        timer_.setInterval(kPollMs);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
        clock_.start();
    }

private:
    [[noreturn]] void fail(const QString& why)
    {
        if (!log_path_.isEmpty())
            write_file(log_path_, console_report());
        std::fprintf(stderr, "e2e driver: step %d (%s %s): %s\n", index_ + 1, qPrintable(current().verb),
                     qPrintable(current().arg), qPrintable(why));
        std::fflush(stderr);
        std::_Exit(3);
    }

    const Step& current() const
    {
        static const Step none;
        return index_ < steps_.size() ? steps_[index_] : none;
    }

    void next()
    {
        ++index_;
        clock_.restart();
    }

    // Answers the dialogs that an armed `file` step expects.
    void serve_dialogs()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Only the file dialog's own question ("... already exists").
            if (answering_dialog_ && box != answered_box_) {
                answered_box_ = box;
                std::fprintf(stderr, "e2e driver: answering Yes to: %s\n", qPrintable(box->text()));
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    QTimer::singleShot(0, yes, [yes] { yes->click(); });
            }
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        if (answering_dialog_ == dialog)
            return;
        if (pending_file_.isNull())
            fail(QStringLiteral("a file dialog opened that no file step expected"));
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit)
            fail(QStringLiteral("file dialog without its file name field"));
        edit->setText(pending_file_);
        pending_file_.clear();
        answering_dialog_ = dialog;
        QPointer<QFileDialog> guard(dialog);
        // accept() is protected in QFileDialog; through QDialog it is the same override.
        QTimer::singleShot(0, dialog, [guard] {
            if (guard)
                static_cast<QDialog*>(guard.data())->accept();
        });
    }

    void tick()
    {
        serve_dialogs();
        if (busy_)
            return;
        busy_ = true;
        run_step();
        busy_ = false;
    }

    void run_step()
    {
        if (index_ >= steps_.size()) {
            timer_.stop();
            return;
        }
        const Step& s = current();
        const bool late = clock_.elapsed() > step_timeout_ms_;
        if (s.verb == QLatin1String("file")) {
            pending_file_ = s.arg;
            next();
        } else if (s.verb == QLatin1String("click")) {
            QPushButton* b = find_widget<QPushButton>(s.arg);
            if (b && b->isEnabled()) {
                QPointer<QPushButton> guard(b);
                QTimer::singleShot(0, b, [guard] {
                    if (guard)
                        guard->click();
                });
                next();
            } else if (late) {
                fail(b ? QStringLiteral("the button stayed disabled") : QStringLiteral("no such button"));
            }
        } else if (s.verb == QLatin1String("tick")) {
            QCheckBox* c = find_widget<QCheckBox>(s.arg);
            if (c && c->isEnabled()) {
                if (!c->isChecked())
                    c->click();
                next();
            } else if (late) {
                fail(QStringLiteral("no such check box"));
            }
        } else if (s.verb == QLatin1String("choose")) {
            if (choose(s.arg))
                next();
            else if (late)
                fail(QStringLiteral("no combo box lists it"));
        } else if (s.verb == QLatin1String("set")) {
            const int eq = s.arg.indexOf(QLatin1Char('='));
            if (eq > 0 && choose_beside(s.arg.left(eq), s.arg.mid(eq + 1)))
                next();
            else if (late)
                fail(QStringLiteral("no such label, or its box does not list the item"));
        } else if (s.verb == QLatin1String("system")) {
            if (select_system(s.arg))
                next();
            else if (late)
                fail(QStringLiteral("the list of systems has no such entry, or it is disabled"));
        } else if (s.verb == QLatin1String("wait")) {
            QTextEdit* edit = console();
            const QString text = edit ? edit->toPlainText() : QString();
            const int at = text.indexOf(s.arg, wait_from_);
            if (at >= 0) {
                wait_from_ = at + s.arg.size();
                next();
            } else if (text.indexOf(QLatin1String(">Operation failure."), wait_from_) >= 0) {
                // A run that has ended in failure will not print it any more.
                fail(QStringLiteral("the operation failed first"));
            } else if (late) {
                fail(QStringLiteral("not in the Console"));
            }
        } else if (s.verb == QLatin1String("log")) {
            if (!write_file(s.arg, console_report()))
                fail(QStringLiteral("cannot write the log"));
            next();
        } else if (s.verb == QLatin1String("quit")) {
            if (!log_path_.isEmpty())
                write_file(log_path_, console_report());
            next();
            QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
        } else {
            fail(QStringLiteral("unknown step"));
        }
    }

    // What a pick from the list does: the index changes, then activated.
    static void pick(QComboBox* box, int i)
    {
        box->setCurrentIndex(i);
        emit box->activated(i);
    }

    static bool choose(const QString& item)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QComboBox* box : top->findChildren<QComboBox*>()) {
                if (!box->isVisible() || !box->isEnabled())
                    continue;
                const int i = box->findText(item);
                if (i < 0)
                    continue;
                pick(box, i);
                return true;
            }
        }
        return false;
    }

    // The box beside a label: the nearest one to its right on the same line.
    static bool choose_beside(const QString& label_text, const QString& item)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QLabel* label : top->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text() != label_text)
                    continue;
                const QRect at(label->mapTo(top, QPoint(0, 0)), label->size());
                QComboBox* nearest = nullptr;
                int nearest_x = 0;
                for (QComboBox* box : top->findChildren<QComboBox*>()) {
                    const QRect b(box->mapTo(top, QPoint(0, 0)), box->size());
                    if (!box->isVisible() || b.left() < at.right() || b.bottom() < at.top() || b.top() > at.bottom())
                        continue;
                    if (!nearest || b.left() < nearest_x) {
                        nearest = box;
                        nearest_x = b.left();
                    }
                }
                const int i = nearest && nearest->isEnabled() ? nearest->findText(item) : -1;
                if (i < 0)
                    return false;
                pick(nearest, i);
                return true;
            }
        }
        return false;
    }

    static bool select_system(const QString& name)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QListWidget* list : top->findChildren<QListWidget*>()) {
                const QList<QListWidgetItem*> items = list->findItems(name, Qt::MatchExactly);
                if (!list->isVisible() || !list->isEnabled() || items.isEmpty())
                    continue;
                list->setCurrentItem(items.first());
                return true;
            }
        }
        return false;
    }

    QList<Step> steps_;
    QString log_path_;
    qint64 step_timeout_ms_;
    QTimer timer_;
    QElapsedTimer clock_;
    int index_ = 0;
    int wait_from_ = 0;
    bool busy_ = false;
    QString pending_file_;
    QPointer<QFileDialog> answering_dialog_;
    QPointer<QMessageBox> answered_box_;
};

QList<Step> read_steps(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "e2e driver: cannot read %s\n", qPrintable(path));
        std::_Exit(3);
    }
    QList<Step> steps;
    for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            steps.append({line, QString()});
        else
            steps.append({line.left(space), line.mid(space + 1).trimmed()});
    }
    return steps;
}

void start_driver()
{
    const QByteArray steps_path = qgetenv("ORVANE_E2E_STEPS");
    if (steps_path.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The widget dialogs, never a desktop's own: the steps fill in their fields.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    bool given = false;
    const qint64 timeout_ms = qgetenv("ORVANE_E2E_STEP_TIMEOUT_MS").toLongLong(&given);
    auto* runner = new StepRunner(read_steps(QString::fromLocal8Bit(steps_path)),
                                  QString::fromLocal8Bit(qgetenv("ORVANE_E2E_LOG")),
                                  given && timeout_ms > 0 ? timeout_ms : kDefaultStepTimeoutMs);
    runner->setParent(QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
