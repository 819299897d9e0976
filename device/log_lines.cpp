#include "log_lines.h"

#include <QString>
#include <atomic>

namespace orvane {

namespace {
std::atomic<LogSink> current_sink{nullptr};

void emit_line(LogColour colour, const QString& text)
{
    if (LogSink sink = current_sink.load())
        sink(colour, text);
}
}  // namespace

void set_log_sink(LogSink sink) { current_sink.store(sink); }

void log_msg(const QString& text) { emit_line(LogColour::White, text); }
void log_ok(const QString& text) { emit_line(LogColour::Green, text); }
void log_err(const QString& text) { emit_line(LogColour::Red, text); }

}  // namespace orvane
