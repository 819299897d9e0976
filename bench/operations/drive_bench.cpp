// What a Dump costs on the real drive path: the Linux platform layer, the kernel and
// orvane-simfs, with a 16 MiB SSF2 cartridge. Three runs are paired, in turn:
//   - DumpThread, started as the window starts it;
//   - the minimal sequence: the same command files (written, fsynced, closed) and the same
//     uncached reads (open O_DIRECT, pread, close), the CRC-32 and the file, in a plain loop;
//   - dd iflag=direct bs=64k over the same number of bytes of the data file (its 4 MiB
//     four times over: dd reads what the banks show, not the banks).
// The median of the run-by-run ratios is compared with the goals: DumpThread at most
// 1.10 x the minimal sequence and at most 1.5 x dd.
//
//   drive_bench [repetitions]   (default 15)
// Exit status: 0 goals met, 1 missed or a wrong image, 77 skipped (FUSE not usable here).
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/device_files.h"
#include "device/device_state.h"
#include "device/host_files.h"
#include "md/md_slots.h"
#include "operations/dump_thread.h"
#include "tests/e2e/harness.h"

extern char** environ;

namespace {

constexpr int kSize = 16 << 20;
constexpr int kDataFileSize = 4 << 20;  // the data file shows the cartridge's 4 MiB bus
constexpr std::size_t kBlock = 0x10000;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User and system time of this process (all its threads, not the file system's), in ms.
double cpu_ms() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;
Buffer aligned(std::size_t n) {
    void* p = nullptr;
    return Buffer(posix_memalign(&p, 4096, n) == 0 ? static_cast<uint8_t*>(p) : nullptr);
}

// ---- the minimal sequence ----

class Minimal {
public:
    explicit Minimal(const std::string& root) : root_(root) {}

    // How long the CRC-32 and the file write of each run took.
    std::vector<double> crc_ms, file_ms;

    // Returns the CRC-32 of the image it read, 0 with `ok` false on any failure.
    uint32_t run(const std::string& out_file, bool& ok) {
        ok = true;
        alignas(4096) static uint8_t small[1024];
        // The drive scan: the status record, then the device's value (F0 04).
        ok &= read_direct("X-DRIVER.DMP", 8192, small, sizeof small);
        ok &= command(0xF0, 0x04, 0, 0);
        ok &= read_direct("X-DRIVER.DMP", 0, small, sizeof small);
        // The slot prepared (13 01), then bank by bank through the SSF2 window.
        ok &= command(0x13, 0x01, 0, 0);
        Buffer image = aligned(kSize);
        if (!image) {
            ok = false;
            return 0;
        }
        for (uint32_t pos = 0; pos < uint32_t(kSize); pos += kBlock) {
            uint32_t at = pos;
            if (pos >= orvane::kMdBankSize) {
                if (pos % orvane::kMdBankSize == 0) ok &= command(0x13, 0x06, orvane::kMdRegSsf2Bank, pos >> 19);
                at = (pos & (orvane::kMdBankSize - 1)) | orvane::kMdBankSize;
            }
            ok &= read_direct("DUMP.ROM", at, image.get() + pos, kBlock);
        }
        const auto crc_start = Clock::now();
        const uint32_t crc = orvane::crc32(image.get(), kSize);
        crc_ms.push_back(ms_since(crc_start));
        const auto file_start = Clock::now();
        const std::u16string path = wide(out_file);
        ok &= orvane::write_whole_file(path.c_str(), image.get(), kSize) == uint32_t(kSize);
        file_ms.push_back(ms_since(file_start));
        return crc;
    }

private:
    bool read_direct(const char* name, off_t offset, uint8_t* dst, std::size_t n) {
        const int fd = ::open((root_ + name).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::pread(fd, dst, n, offset) == ssize_t(n);
        return (::close(fd) == 0) && ok;
    }
    // One 512-byte block as the next command file, on the device when this returns.
    bool command(uint8_t target, uint8_t code, uint32_t address, uint16_t value) {
        uint8_t block[512] = {};
        block[0] = 0x5A;
        block[1] = target;
        block[2] = code;
        if (code == 0x06) {
            for (int i = 0; i < 4; ++i) block[3 + i] = uint8_t(address >> (8 * i));
            block[7] = 2;
            block[9] = uint8_t(value);
            block[10] = uint8_t(value >> 8);
        }
        const uint16_t crc = orvane::crc16_xmodem(block, 510);
        block[510] = uint8_t(crc >> 8);
        block[511] = uint8_t(crc);
        const std::string path = root_ + "CMD" + std::to_string(counter_) + ".CMD";
        counter_ = (counter_ + 1) % 4;
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        bool ok = ::write(fd, block, sizeof block) == ssize_t(sizeof block);
        ok = ::fsync(fd) == 0 && ok;
        return (::close(fd) == 0) && ok;
    }

    std::string root_;
    int counter_ = 0;
};

// ---- DumpThread, as the window runs it ----

double dump_run(const std::string& out_file, int& result) {
    DumpThread worker;
    QObject window;
    result = -1;
    QObject::connect(&worker, &DumpThread::error, &window, [&](int e) { result = e; });
    worker.file_name = QString::fromStdString(out_file);
    worker.size = kSize;
    worker.init = orvane::md_rom_init;
    worker.read = orvane::md_read_rom_block;
    orvane::run_mmc_type = orvane::kMdModeSsf2;
    const auto start = Clock::now();
    worker.start();
    while (!worker.wait(5)) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return ms_since(start);
}

// ---- dd ----

bool run_dd(std::vector<std::string> args) {
    args.insert(args.begin(), "dd");
    args.push_back("status=none");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double dd_run(const std::string& data_file, bool& ok) {
    const auto start = Clock::now();
    for (int pass = 0; pass < kSize / kDataFileSize; ++pass) ok &= run_dd({"if=" + data_file, "of=/dev/null", "bs=64k", "iflag=direct"});
    return ms_since(start);
}

// What starting dd costs, so the dd figure can be read without it.
double dd_start_run() {
    const auto start = Clock::now();
    for (int pass = 0; pass < kSize / kDataFileSize; ++pass) run_dd({"if=/dev/zero", "of=/dev/null", "count=0"});
    return ms_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_ratio(const char* what, const std::vector<double>& r, double goal, bool& all_ok) {
    const double m = median(r);
    const bool ok = m <= goal;
    std::printf("  %-32s median %.3f (min %.3f, max %.3f; goal %.2f) %s\n", what, m,
                *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), goal,
                ok ? "ok" : "MISSED");
    all_ok = all_ok && ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Every image buffer from fresh pages, as in a program's first dump, on both sides.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    e2e::TempDir dir;
    if (dir.path().empty()) return std::fprintf(stderr, "drive_bench: no temporary directory\n"), 1;
    const std::vector<uint8_t> rom = e2e::make_md_rom(kSize, 19, "DRIVE BENCH", 0);
    const uint32_t rom_crc = orvane::crc32(rom.data(), kSize);
    if (!e2e::write_bytes(dir / "rom.bin", rom)) return std::fprintf(stderr, "drive_bench: cannot write the ROM\n"), 1;

    e2e::SimMount mount;
    std::string why;
    bool skip = false;
    const std::string root = dir / "ORVANE";
    if (!mount.start(root, {"--rom", dir / "rom.bin", "--mapper", "ssf2"}, dir / "simfs.err", why, skip)) {
        std::printf("drive_bench: %s: %s\n", skip ? "skipped, FUSE is not usable here" : "failed", why.c_str());
        return skip ? 77 : 1;
    }
    ::setenv("ORVANE_DRIVES", root.c_str(), 1);
    orvane::reset_device_state();
    orvane::reset_md_slot_state();

    Minimal minimal(root + "/");
    const std::string dump_file = dir / "dump.bin", minimal_file = dir / "minimal.bin";
    bool ok = true;
    int result = -1;
    uint32_t crc = 0;
    // Warm-up of all three.
    dump_run(dump_file, result);
    crc = minimal.run(minimal_file, ok);
    dd_run(root + "/DUMP.ROM", ok);

    const std::string load_before = loadavg();
    std::vector<double> t_dump, t_min, t_dd, t_start, vs_min, vs_dd, min_vs_dd, c_dump, c_min;
    bool images_ok = true;
    for (int i = 0; i < reps; ++i) {
        double d = 0, m = 0, x = 0;
        // The order turns, so that no side always runs on a cache the other left warm.
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
            case 0: {
                const double cpu = cpu_ms();
                d = dump_run(dump_file, result);
                c_dump.push_back(cpu_ms() - cpu);
                images_ok = images_ok && result == 1;
                break;
            }
            case 1: {
                const double cpu = cpu_ms();
                const auto start = Clock::now();
                crc = minimal.run(minimal_file, ok);
                m = ms_since(start);
                c_min.push_back(cpu_ms() - cpu);
                images_ok = images_ok && ok && crc == rom_crc;
                break;
            }
            default: x = dd_run(root + "/DUMP.ROM", ok); break;
            }
        }
        t_dump.push_back(d);
        t_min.push_back(m);
        t_dd.push_back(x);
        t_start.push_back(dd_start_run());
        vs_min.push_back(d / m);
        vs_dd.push_back(d / x);
        min_vs_dd.push_back(m / x);
    }
    std::vector<uint8_t> dumped;
    images_ok = images_ok && ok && e2e::read_bytes(dump_file, dumped) && dumped == rom;

    std::printf("16 MiB SSF2 dump through orvane-simfs, %d paired runs; load %s -> %s, %ld CPUs\n", reps,
                load_before.c_str(), loadavg().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  medians: DumpThread %.1f ms, minimal sequence %.1f ms, dd %.1f ms (of which starting dd 4 times %.1f ms)\n",
                median(t_dump), median(t_min), median(t_dd), median(t_start));
    std::printf("  of the minimal sequence: CRC-32 %.1f ms, writing the file %.1f ms (medians)\n",
                median(minimal.crc_ms), median(minimal.file_ms));
    std::printf("  processor time of this process: DumpThread %.1f ms, minimal sequence %.1f ms (medians)\n",
                median(c_dump), median(c_min));
    bool all_ok = images_ok;
    print_ratio("DumpThread / minimal sequence:", vs_min, 1.10, all_ok);
    print_ratio("DumpThread / dd:", vs_dd, 1.5, all_ok);
    // The floor the Dump's own sequence sets against dd (an open and a close per block).
    bool ignored = true;
    print_ratio("minimal sequence / dd:", min_vs_dd, 1.5, ignored);
    std::printf("  images %s\n", images_ok ? "match the cartridge" : "DIFFER or a run failed");
    ::unsetenv("ORVANE_DRIVES");
    mount.stop();
    return all_ok ? 0 : 1;
}
