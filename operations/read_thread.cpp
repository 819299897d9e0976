#include "operations/read_thread.h"

#include "operations/worker_run.h"

ReadThread::ReadThread() = default;
ReadThread::~ReadThread() = default;

void ReadThread::canceled() { cancel = 1; }

void ReadThread::run() {
    cancel = 0;
    orvane::detail::fail(this, tr("Not support now."));
}
