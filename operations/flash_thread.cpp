#include "operations/flash_thread.h"

#include "device/host_files.h"
#include "operations/wait_ms.h"
#include "operations/worker_run.h"

#include <cstring>

using namespace orvane::detail;

FlashThread::FlashThread() = default;
FlashThread::~FlashThread() = default;

void FlashThread::canceled() { cancel = 1; }

void FlashThread::run() {
    cancel = 0;
    if (init == nullptr || read == nullptr || flash == nullptr) return fail(this, tr("Not support now."));
    PathBuffer path;
    if (!build_path(file_name, path)) return fail(this, path_too_long_line(file_name));

    const int32_t chunk = init();
    if (chunk <= 0) return fail(this, tr("Device init error."));
    emit ok(QStringLiteral("Check flash cartridge..."));
    const auto flash_size = static_cast<uint32_t>(flash(0, nullptr, 0));
    if (flash_size == 0) return fail(this, tr("Check flash cartridge error."));
    emit msg(QString::asprintf("Find %d bytes flash cartridge.", static_cast<int>(flash_size)));
    auto image = try_allocate(flash_size);
    if (!image) return fail(this, tr("System error."));

    emit ok(QStringLiteral("Start flash rom to cartridge from file:") + file_name);
    emit msg(QStringLiteral("Read rom file..."));
    const uint32_t file_length =
        std::min(orvane::read_file_region(path.units, image.get(), flash_size, 0), flash_size);
    if (file_length == 0) return fail_with_file_error(this, QStringLiteral("Read rom file failure..."));
    // The last write may run up to a chunk past the file: those bytes hold the erased
    // state, so they change nothing on the flash and read back the same.
    const auto tail =
        static_cast<uint32_t>(std::min<uint64_t>(flash_size - file_length, static_cast<uint64_t>(chunk)));
    std::memset(image.get() + file_length, 0xFF, tail);
    emit msg(QString::asprintf("Read rom (%d Bytes)success.", static_cast<int>(file_length)));

    // Erase; the cancel flag is not looked at until the first write.
    emit ok(QStringLiteral("Erase flash cartridge..."));
    const bool by_blocks = flash_size > 0x1000000u && 2 * static_cast<uint64_t>(file_length) <= flash_size;
    if (by_blocks) {
        const uint32_t seconds = file_length >> 16;
        emit msg(QStringLiteral("Erase cartridge need about ") + QString::number(seconds) + QStringLiteral("s"));
        for (uint64_t offset = 0; offset < file_length; offset += 0x20000) {
            if (flash(static_cast<uint32_t>(offset), nullptr, static_cast<int32_t>(file_length)) == 0)
                return fail(this, tr("Erase error."));
            emit set_progress(static_cast<int>((offset >> 17) + 1), static_cast<int>(file_length >> 17));
        }
    } else {
        flash(0, nullptr, static_cast<int32_t>(file_length));
        const uint32_t seconds = flash_size >> 16;
        emit msg(QStringLiteral("Erase cartridge need about ") + QString::number(seconds) + QStringLiteral("s"));
        uint8_t probe[1024] = {};
        emit set_progress(0, 1);
        orvane::wait_ms(1000);
        read(0, probe, sizeof probe);
        // Only the first byte tells: the flash reads 0xFF there once the chip erase is done.
        for (uint32_t remaining = seconds, polls = 0; probe[0] != 0xFF;) {
            if (remaining == 0) return fail(this, tr("Erase flash cartridge error."));
            --remaining;
            ++polls;
            emit set_progress(static_cast<int>(polls), static_cast<int>(seconds));
            orvane::wait_ms(1000);
            read(0, probe, sizeof probe);
        }
    }
    emit msg(QStringLiteral("Erase finish."));
    emit msg(QStringLiteral("Flash rom data to cartridge..."));
    emit set_progress(0, 1);

    const LoopEnd written = chunk_loop(
        this, file_length, flash_size, chunk,
        [&](uint32_t pos, int32_t n) { return flash(pos, image.get() + pos, n); },
        [&](int64_t pos, int32_t, int32_t result) {
            if (result != 0) return true;
            fail(this, QStringLiteral("Flash error : ") + QString::number(pos));
            return false;
        });
    if (written != LoopEnd::Done) return;
    emit msg(tr("Flash finished."));
    if (verify == 0) return succeed(this);

    emit ok(tr("Check writen...."));
    auto back = try_allocate(chunk);
    if (!back) return fail(this, tr("System error."));
    emit set_progress(0, 1);
    bool differed = false;
    if (readback_loop(this, file_length, flash_size, chunk, read, image.get(), back.get(), differed) !=
        LoopEnd::Done)
        return;
    if (differed) return fail(this, tr("Check failure."));
    emit msg(tr("Check success."));
    succeed(this);
}
