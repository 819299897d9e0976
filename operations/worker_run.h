// What the five worker runs share: their endings and the block loop.
#pragma once

#include <QString>

namespace orvane::detail {

// Failure with a red line: the line, the bar to full, then error(0).
template <class Worker>
void fail(Worker* w, const QString& line) {
    emit w->err(line);
    emit w->set_progress(1, 1);
    emit w->error(0);
}

}  // namespace orvane::detail
