#include "ui/thread_nes.h"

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

namespace orvane {

int32_t nes_get_mapper() { return 0; }
int32_t nes_get_ram_size() { return 0; }
QString nes_get_script_name() { return QString(); }
int32_t nes_get_prg_size() { return 0; }
int32_t nes_get_chr_size() { return 0; }
int32_t nes_get_synphi2() { return 0; }

}  // namespace orvane
