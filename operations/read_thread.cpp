#include "operations/read_thread.h"

#include "operations/reading_run.h"

ReadThread::ReadThread() = default;
ReadThread::~ReadThread() = default;

void ReadThread::canceled() { cancel = 1; }

void ReadThread::run() {
    orvane::detail::ReadingTexts texts;
    texts.start = QStringLiteral("Start read save to file:");
    texts.alloc_failed = tr("client init error.");
    texts.finished = tr("Read finished.");
    // The window hands -1 when the panel knows no save size (RAM type UNKNOW).
    texts.unknown_size = tr("Unknown save size: choose the RAM type and size first.");
    texts.zero_size_fails = false;
    orvane::detail::run_reading(this, texts);
}
