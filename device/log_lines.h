// The driver's way to print a coloured line in the window's log without knowing the
// window. The window installs a sink while its log view exists; without one, lines
// are dropped. Callable from any thread; the sink keeps one thread's lines in order.
#pragma once

class QString;

namespace orvane {

enum class LogColour { White, Green, Red };
using LogSink = void (*)(LogColour colour, const QString& text);

// nullptr removes the sink.
void set_log_sink(LogSink sink);

void log_msg(const QString& text);  // white
void log_ok(const QString& text);   // green
void log_err(const QString& text);  // red

}  // namespace orvane
