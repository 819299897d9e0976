#include "othersystems/thread_nes.h"

ThreadNES::ThreadNES() = default;
ThreadNES::~ThreadNES() = default;

void ThreadNES::canceled() { cancel = 1; }

void ThreadNES::run()
{
    cancel = 0;
    emit err(tr("Not support now."));
    emit set_progress(1, 1);
    emit error(0);
}
