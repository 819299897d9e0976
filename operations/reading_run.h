// The run shared by Dump and SAVE Read: the cartridge region into memory, then one file.
// Internal to operations/.
#pragma once

#include <QString>

#include "device/host_files.h"
#include "operations/worker_run.h"

namespace orvane::detail {

struct ReadingTexts {
    QString start;             // the green line before the name
    QString alloc_failed;      // red: the image buffer could not be had
    QString finished;          // white, after the last block
    QString unknown_size;      // red, for a negative size; empty: the allocation rule holds
    bool zero_size_fails;      // Dump: size 0 is refused before the device is touched
    QString zero_size;         // red, with zero_size_fails
};

template <class Worker>
void run_reading(Worker* w, const ReadingTexts& t) {
    w->cancel = 0;
    if (w->init == nullptr || w->read == nullptr) return fail(w, Worker::tr("Not support now."));
    if (t.zero_size_fails && w->size == 0) return fail(w, t.zero_size);
    if (w->size < 0 && !t.unknown_size.isEmpty()) return fail(w, t.unknown_size);
    PathBuffer path;
    if (!build_path(w->file_name, path)) return fail(w, path_too_long_line(w->file_name));

    const int32_t chunk = w->init();
    if (chunk <= 0) return fail(w, Worker::tr("Device init error."));
    emit w->ok(t.start + w->file_name);

    const int64_t size = w->size;
    auto image = try_allocate(size);
    if (!image) return fail(w, t.alloc_failed);
    emit w->set_progress(0, 1);

    // A short block leaves stale bytes behind: that image is refused, never saved.
    const LoopEnd end = chunk_loop(
        w, size, size, chunk,
        [&](uint32_t pos, int32_t n) { return w->read(pos, image.get() + pos, n); },
        [&](int64_t pos, int32_t, int32_t result) {
            if (result != 0) return true;
            fail(w, QStringLiteral("Read error : ") + QString::number(pos));
            return false;
        });
    if (end != LoopEnd::Done) return;
    emit w->msg(t.finished);

    const uint32_t crc = crc32(image.get(), static_cast<uint32_t>(size));
    const uint32_t written = write_whole_file(path.units, image.get(), static_cast<uint32_t>(size));
    // Fewer bytes than the image (a full disk) is a failure, not a shorter success.
    if (written == 0 || written != static_cast<uint32_t>(size))
        return fail_with_file_error(w, QStringLiteral("Can not write file :") + path.text());
    emit w->msg(QString::asprintf("Save file %d Bytes(CRC32:0x%X):", static_cast<int>(written), crc));
    emit w->msg(w->file_name);
    succeed(w);
}

}  // namespace orvane::detail
