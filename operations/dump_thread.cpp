#include "operations/dump_thread.h"

#include "operations/worker_run.h"

DumpThread::DumpThread() = default;
DumpThread::~DumpThread() = default;

void DumpThread::canceled() { cancel = 1; }

void DumpThread::run() {
    cancel = 0;
    orvane::detail::fail(this, tr("Not support now."));
}
