#include "operations/sram_thread.h"

#include "operations/worker_run.h"

SRAMThread::SRAMThread() = default;
SRAMThread::~SRAMThread() = default;

void SRAMThread::canceled() { cancel = 1; }

void SRAMThread::run() {
    cancel = 0;
    orvane::detail::fail(this, tr("Not support now."));
}
