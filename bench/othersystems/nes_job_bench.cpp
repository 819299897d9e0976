// What a NES dump through ThreadNES costs on top of the work it cannot avoid: a 512 KiB
// PRG + 256 KiB CHR dump of the mapper-0 script that reads 2048 bytes a call, started as
// the window starts it (its signals queued to this thread), against the same job done in
// a plain loop: the device opened and identified, the 8 KiB CRC read, the script's reads
// at the same addresses, the mirroring query, the CRCs and the file. The reads alone are
// timed inside that loop too, so the job is also compared with just them. Runs are paired
// (job first, then loop first, in turn) and the medians of the pairs' ratios are compared,
// at the old protocol level and the new one, on the in-process simulated device.
//
//   nes_job_bench [pairs]   (default 41)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/othersystems/nes_bench.h"
#include "device/device_state.h"
#include "device/host_files.h"
#include "operations/worker_run.h"
#include "othersystems/mapper_dir.h"
#include "othersystems/nes_commands.h"
#include "othersystems/thread_nes.h"

namespace {

using nesbench::median;
using nesbench::pattern;

constexpr int32_t kPrgSize = 512 << 10;
constexpr int32_t kChrSize = 256 << 10;
constexpr int32_t kTotal = 16 + kPrgSize + kChrSize;
constexpr uint32_t kPiece = 2048;
constexpr uint32_t kPrgWindow = 0x8000, kChrWindow = 0x2000;

std::u16string wide(const QString& s) { return s.toStdU16String(); }

// The dump as the window runs it: filled fields, start(), queued signals to this thread.
double job_run(ThreadNES& job, const QString& file, bool& ok) {
    QObject window;
    int result = -1;
    QObject::connect(&job, &ThreadNES::error, &window, [&](int e) { result = e; });
    job.job = 0;
    job.file_name = file;
    job.script_name = QStringLiteral("mapper0_dump.nut");
    job.prg_size = kPrgSize;
    job.chr_size = kChrSize;
    job.ram_size = 0;
    QElapsedTimer clock;
    clock.start();
    job.start();
    while (!job.wait(1)) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const double ms = clock.nsecsElapsed() / 1e6;
    ok = result == 1;
    return ms;
}

struct Plain {
    double total_ms;
    double reads_ms;
};

// The same dump without thread, script, signals or progress, in a buffer taken as the
// job takes its own.
Plain plain_loop(const QString& file) {
    QElapsedTimer clock;
    clock.start();
    const auto buffer = orvane::detail::try_allocate(kTotal);
    uint8_t* image = buffer.get();
    orvane::open_device();
    orvane::nes_identify_firmware();
    orvane::nes_cpu_read(0xE000, image, 8192);
    volatile uint32_t head_crc = orvane::crc32(image, 8192);
    (void)head_crc;
    orvane::set_write_mode(0);
    const qint64 reads_start = clock.nsecsElapsed();
    uint8_t* at = image + 16;
    for (uint32_t done = 0; done < uint32_t(kPrgSize); done += kPiece, at += kPiece)
        orvane::read_cpu_synced(0x8000 + done % kPrgWindow, at, kPiece);
    for (uint32_t done = 0; done < uint32_t(kChrSize); done += kPiece, at += kPiece)
        orvane::read_ppu_synced((done % kChrWindow) & 0x3FFF, at, kPiece);
    const qint64 reads_end = clock.nsecsElapsed();
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, kPrgSize / 16384, kChrSize / 8192,
                                uint8_t((orvane::nes_query() & 0x0F) == 0x0A ? 1 : 0)};
    std::copy(std::begin(header), std::end(header), image);
    volatile uint32_t crcs = orvane::crc32(image + 16, kPrgSize) ^ orvane::crc32(image + 16 + kPrgSize, kChrSize) ^
                             orvane::crc32(image, kTotal);
    (void)crcs;
    const std::u16string path = wide(file);
    if (orvane::write_whole_file(path.c_str(), image, kTotal) != uint32_t(kTotal))
        std::fprintf(stderr, "plain loop: write failed\n");
    return {clock.nsecsElapsed() / 1e6, (reads_end - reads_start) / 1e6};
}

std::vector<uint8_t> read_back(const QString& file) {
    std::vector<uint8_t> bytes(std::size_t(kTotal) + 1);
    const std::u16string path = wide(file);
    bytes.resize(orvane::read_file_region(path.c_str(), bytes.data(), uint32_t(bytes.size()), 0));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    orvane::testing::set_nes_script_dir(QStringLiteral(NES_SCRIPT_DIR "/"));
    const auto prg = pattern(kPrgWindow, 1), chr = pattern(kChrWindow, 2);
    QTemporaryDir dir;
    const QString job_file = dir.filePath("job.nes"), plain_file = dir.filePath("plain.nes");
    bool all_ok = true;

    for (const char* identity : {"NES_PCB02_FW402", "NES_L072_FW4"}) {
        sim::ScopedSimPlatform sp;
        const auto dev = nesbench::insert_cartridge(sp, identity, prg, chr);

        ThreadNES job;
        bool ok = true, run_ok = false;
        job_run(job, job_file, run_ok);  // warm-up of both paths
        plain_loop(plain_file);

        std::vector<double> to_all, to_reads, jobs, plains, reads;
        for (int i = 0; i < pairs; ++i) {
            double j = 0;
            Plain p{};
            if (i % 2 == 0) {
                j = job_run(job, job_file, run_ok);
                p = plain_loop(plain_file);
            } else {
                p = plain_loop(plain_file);
                j = job_run(job, job_file, run_ok);
            }
            dev->clear_log();  // the device's record of commands would otherwise grow run by run
            ok = ok && run_ok;
            jobs.push_back(j);
            plains.push_back(p.total_ms);
            reads.push_back(p.reads_ms);
            to_all.push_back(j / p.total_ms);
            to_reads.push_back(j / p.reads_ms);
        }
        ok = ok && read_back(job_file) == read_back(plain_file);
        const double ratio = median(to_all), reads_ratio = median(to_reads);
        const bool fast = ratio <= 1.10;
        std::printf("level %d: 512 KiB PRG + 256 KiB CHR, %d pairs; medians: ThreadNES %7.2f ms, plain job %7.2f ms, "
                    "its reads %7.2f ms\n",
                    orvane::nes_firmware_level, pairs, median(jobs), median(plains), median(reads));
        std::printf("          median ratio to the plain job %.3f (min %.3f, max %.3f; limit 1.100) %s; "
                    "to its reads alone %.3f; files %s\n",
                    ratio, *std::min_element(to_all.begin(), to_all.end()),
                    *std::max_element(to_all.begin(), to_all.end()), fast ? "ok" : "TOO SLOW", reads_ratio,
                    ok ? "match" : "DIFFER");
        all_ok = all_ok && fast && ok;
    }
    return all_ok ? 0 : 1;
}
