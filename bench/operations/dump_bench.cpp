// What a Dump through DumpThread costs on top of the work it cannot avoid: the same MD
// block reads at the same offsets from the simulated device, the CRC-32 and the file write,
// done in a plain loop. Also the run's peak memory against the image size.
//
//   operations_bench [repetitions]   (default 15; the runs are paired, the median ratio compared)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "device/device_state.h"
#include "device/host_files.h"
#include "md/md_slots.h"
#include "operations/dump_thread.h"
#include "sim/md_cartridge.h"
#include "sim/sim_platform.h"

namespace {

std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Resident and peak resident memory of this process in KiB, from the kernel.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0) return std::stol(line.substr(k.size()));
    return -1;
}
// Starts a new peak from the present resident size (Linux 4.0 onward).
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return bool(out.flush());
}

std::u16string wide(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16())); }

// The irreducible work of a dump of `size` bytes, without thread, signals or progress.
double plain_loop(const QString& file, int size, uint32_t& crc) {
    QElapsedTimer clock;
    clock.start();
    const int32_t chunk = orvane::md_rom_init();
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    for (int pos = 0; pos < size; pos += chunk) orvane::md_read_rom_block(pos, image.get() + pos, chunk);
    crc = orvane::crc32(image.get(), size);
    const std::u16string path = wide(file);
    if (orvane::write_whole_file(path.c_str(), image.get(), size) != static_cast<uint32_t>(size))
        std::fprintf(stderr, "plain loop: write failed\n");
    return clock.nsecsElapsed() / 1e6;
}

// The same dump as the window runs it: filled fields, start(), queued signals to this
// thread, which handles them once the run is over.
double thread_run(const QString& file, int size, long& peak_growth_kib, int& result) {
    DumpThread worker;
    QObject window;
    int progress_seen = 0;
    result = -1;
    QObject::connect(&worker, &DumpThread::set_progress, &window, [&](int, int) { ++progress_seen; });
    QObject::connect(&worker, &DumpThread::error, &window, [&](int e) { result = e; });
    worker.file_name = file;
    worker.size = size;
    worker.init = orvane::md_rom_init;
    worker.read = orvane::md_read_rom_block;
    const bool peak_ok = reset_peak();
    const long before = status_kib("VmRSS");
    QElapsedTimer clock;
    clock.start();
    worker.start();
    while (!worker.wait(5)) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    peak_growth_kib = peak_ok ? status_kib("VmHWM") - before : -1;
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Every image buffer from fresh pages, as in a program's first dump: otherwise glibc
    // hands the main thread's loop recycled, already-faulted memory but not the worker.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
    bool all_ok = true;

    for (const int mib : {4, 16}) {
        const int size = mib << 20;
        // SSF2 banking reaches past the 4 MiB cartridge area, so both sizes use it.
        sim::ScopedSimPlatform sp;
        auto dev = std::make_shared<sim::SimDevice>();
        dev->set_sector_size(512);
        sp->add_drive(dev);
        const auto rom = pattern(size);
        dev->insert(std::make_shared<sim::MdCartridge>(rom, sim::MdMapper::Ssf2));
        orvane::reset_device_state();
        orvane::run_mmc_type = orvane::kMdModeSsf2;
        const QString plain_file = dir.filePath("plain.bin"), thread_file = dir.filePath("thread.bin");

        // Each repetition runs both sides back to back, so a busy spell of the machine
        // falls on both; the ratio is taken pair by pair.
        std::vector<double> plain, threaded, ratios;
        long peak_kib = 0;
        uint32_t crc = 0;
        int result = -1;
        plain_loop(plain_file, size, crc);  // warm-up of both paths
        thread_run(thread_file, size, peak_kib, result);
        for (int i = 0; i < reps; ++i) {
            plain.push_back(plain_loop(plain_file, size, crc));
            long peak = 0;
            threaded.push_back(thread_run(thread_file, size, peak, result));
            ratios.push_back(threaded.back() / plain.back());
            peak_kib = std::max(peak_kib, peak);
        }
        const bool same = result == 1 && crc == orvane::crc32(rom.data(), size);
        const double p = median(plain), t = median(threaded), ratio = median(ratios);
        const long limit_kib = (size + (16 << 20)) / 1024;
        const bool fast = ratio <= 1.05, small = peak_kib >= 0 && peak_kib <= limit_kib;
        std::printf("%2d MiB dump, %d paired runs: median ratio %.3f (min %.3f, max %.3f; limit 1.050) %s\n", mib,
                    reps, ratio, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), fast ? "ok" : "TOO SLOW");
        std::printf("           medians: plain loop %7.1f ms, DumpThread %7.1f ms\n", p, t);
        std::printf("           peak memory growth %ld KiB (limit %ld KiB) %s; image %s\n", peak_kib, limit_kib,
                    peak_kib < 0 ? "not measured" : small ? "ok" : "TOO LARGE", same ? "matches" : "DIFFERS");
        all_ok = all_ok && fast && small && same;
        orvane::reset_md_slot_state();
    }
    return all_ok ? 0 : 1;
}
