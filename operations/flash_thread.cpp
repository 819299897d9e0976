#include "operations/flash_thread.h"

#include "operations/worker_run.h"

FlashThread::FlashThread() = default;
FlashThread::~FlashThread() = default;

void FlashThread::canceled() { cancel = 1; }

void FlashThread::run() {
    cancel = 0;
    orvane::detail::fail(this, tr("Not support now."));
}
