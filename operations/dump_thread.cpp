#include "operations/dump_thread.h"

#include "operations/reading_run.h"

DumpThread::DumpThread() = default;
DumpThread::~DumpThread() = default;

void DumpThread::canceled() { cancel = 1; }

void DumpThread::run() {
    orvane::detail::ReadingTexts texts;
    texts.start = QStringLiteral("Start dump rom to file:");
    texts.alloc_failed = tr("client init error.");
    texts.finished = tr("Dump finished.");
    texts.zero_size_fails = true;
    texts.zero_size = tr("Error rom size.");
    orvane::detail::run_reading(this, texts);
}
