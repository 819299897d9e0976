#include "operations/sram_thread.h"

#include "device/host_files.h"
#include "operations/worker_run.h"

using namespace orvane::detail;

SRAMThread::SRAMThread() = default;
SRAMThread::~SRAMThread() = default;

void SRAMThread::canceled() { cancel = 1; }

void SRAMThread::run() {
    cancel = 0;
    if (init == nullptr || write == nullptr || (verify != 0 && read == nullptr))
        return fail(this, tr("Not support now."));
    // The window hands -1 when the panel knows no save size (RAM type UNKNOW).
    if (size < 0) return fail(this, tr("Unknown save size: choose the RAM type and size first."));
    PathBuffer path;
    if (!build_path(file_name, path)) return fail(this, path_too_long_line(file_name));

    const int32_t chunk = init();
    if (chunk <= 0) return fail(this, tr("Device init error."));
    const int64_t length = size;
    auto image = try_allocate(length);
    if (!image) return fail(this, tr("client init error."));

    emit ok(QStringLiteral("Start write save to cartridge from file:") + file_name);
    emit msg(QStringLiteral("Read save file..."));
    const uint32_t got = orvane::read_file_region(path.units, image.get(), static_cast<uint32_t>(length), 0);
    if (got != static_cast<uint32_t>(length))
        return fail_with_file_error(this, QStringLiteral("Read save file failure..."));
    emit msg(QStringLiteral("Read save success..."));
    emit msg(QStringLiteral("Write save data to cartridge..."));
    emit set_progress(0, 1);

    const LoopEnd written = chunk_loop(
        this, length, length, chunk,
        [&](uint32_t pos, int32_t n) { return write(pos, image.get() + pos, n); },
        [&](int64_t pos, int32_t, int32_t result) {
            if (result != 0) return true;
            fail(this, QStringLiteral("Write error : ") + QString::number(pos));
            return false;
        });
    if (written != LoopEnd::Done) return;
    emit msg(tr("Write finished."));
    if (verify == 0) return succeed(this);

    emit ok(tr("Check writen...."));
    auto back = try_allocate(chunk);
    if (!back) return fail(this, tr("client init error."));
    emit set_progress(0, 1);
    bool differed = false;
    if (readback_loop(this, length, length, chunk, read, image.get(), back.get(), differed) != LoopEnd::Done)
        return;
    if (differed) return fail(this, tr("Check failure."));
    emit msg(tr("Check success."));
    succeed(this);
}
