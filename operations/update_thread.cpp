#include "operations/update_thread.h"

#include "operations/worker_run.h"

UpdateThread::UpdateThread() = default;
UpdateThread::~UpdateThread() = default;

void UpdateThread::canceled() { cancel = 1; }

void UpdateThread::run() {
    cancel = 0;
    orvane::detail::fail(this, tr("Not support now."));
}
