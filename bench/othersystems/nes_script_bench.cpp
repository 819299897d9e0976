// What a NES dump through its mapper script costs on top of the command-set calls the
// script makes: a 512 KiB PRG + 256 KiB CHR dump by run_script with a mapper-0 script
// that reads 2048 bytes a call, against the same synchronised reads made in a plain C++
// loop, both on the same in-process simulated device. Runs are paired (script, loop; then
// loop, script, so that neither always goes first) and the median of the pairs' ratios
// is compared, at the old protocol level (a command file and a reply per read) and the new
// one (a data-file read per read).
//
//   nes_script_bench [pairs]   (default 41)
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/othersystems/nes_bench.h"
#include "device/device_state.h"
#include "othersystems/nes_commands.h"
#include "othersystems/script_host.h"
#include "othersystems/thread_nes.h"

namespace {

using nesbench::median;
using nesbench::pattern;

constexpr int32_t kPrgSize = 512 << 10;
constexpr int32_t kChrSize = 256 << 10;
constexpr uint32_t kPiece = 2048;
constexpr uint32_t kPrgWindow = 0x8000, kChrWindow = 0x2000;

// The job's fields as a dump job sets them before the script runs.
void prepare(ThreadNES& job, std::vector<uint8_t>& buffer) {
    job.job = 0;
    job.prg_size = kPrgSize;
    job.chr_size = kChrSize;
    job.cpu_cursor = 16;
    job.ppu_cursor = 16 + kPrgSize;
    job.total = 16 + kPrgSize + kChrSize;
    buffer.assign(std::size_t(job.total), 0);
    job.job_buffer = buffer.data();
}

double script_run(ThreadNES& job, std::vector<uint8_t>& buffer, bool& ok) {
    prepare(job, buffer);
    QElapsedTimer clock;
    clock.start();
    ok = orvane::run_script(&job);
    return clock.nsecsElapsed() / 1e6;
}

// The irreducible work: the reads the script's natives make, at the same addresses.
double plain_loop(std::vector<uint8_t>& buffer) {
    buffer.assign(std::size_t(16 + kPrgSize + kChrSize), 0);
    QElapsedTimer clock;
    clock.start();
    uint8_t* at = buffer.data() + 16;
    for (uint32_t done = 0; done < uint32_t(kPrgSize); done += kPiece, at += kPiece)
        orvane::read_cpu_synced(0x8000 + done % kPrgWindow, at, kPiece);
    for (uint32_t done = 0; done < uint32_t(kChrSize); done += kPiece, at += kPiece)
        orvane::read_ppu_synced((done % kChrWindow) & 0x3FFF, at, kPiece);
    return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    const auto prg = pattern(kPrgWindow, 1), chr = pattern(kChrWindow, 2);
    bool all_ok = true;

    for (const char* identity : {"NES_PCB02_FW402", "NES_L072_FW4"}) {
        sim::ScopedSimPlatform sp;
        const auto dev = nesbench::insert_cartridge(sp, identity, prg, chr);
        orvane::open_device();
        const int32_t level = orvane::nes_identify_firmware();

        ThreadNES job;
        const std::u16string path = QString(NES_SCRIPT).toStdU16String();
        std::copy_n(path.begin(), std::min<std::size_t>(path.size(), 255), job.script_path);
        std::vector<uint8_t> script_buffer, loop_buffer;
        bool ok = true, run_ok = false;
        script_run(job, script_buffer, run_ok);  // warm-up of both paths
        plain_loop(loop_buffer);

        std::vector<double> ratios, scripted, plain;
        for (int i = 0; i < pairs; ++i) {
            double s = 0, p = 0;
            if (i % 2 == 0) {
                s = script_run(job, script_buffer, run_ok);
                p = plain_loop(loop_buffer);
            } else {
                p = plain_loop(loop_buffer);
                s = script_run(job, script_buffer, run_ok);
            }
            dev->clear_log();  // the device's record of commands would otherwise grow run by run
            ok = ok && run_ok && script_buffer == loop_buffer;
            scripted.push_back(s);
            plain.push_back(p);
            ratios.push_back(s / p);
        }
        const double ratio = median(ratios);
        const bool fast = ratio <= 1.10;
        std::printf("level %d: 512 KiB PRG + 256 KiB CHR, %d pairs: plain loop %7.2f ms, run_script %7.2f ms "
                    "(medians); median ratio %.3f (limit 1.100) %s; images %s\n",
                    level, pairs, median(plain), median(scripted), ratio, fast ? "ok" : "TOO SLOW",
                    ok ? "match" : "DIFFER");
        all_ok = all_ok && fast && ok;
    }
    return all_ok ? 0 : 1;
}
