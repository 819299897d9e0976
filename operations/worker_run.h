// What the five worker runs share: their three endings, the path buffer, buffers that
// report a failed allocation, and the chunk loop. Internal to operations/.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "device/device_state.h"
#include "device/host_files.h"
#include "operations/slot_types.h"
#include "platform/platform.h"

namespace orvane::detail {

// `reason`, when there is one, follows the line in red: the system's own words for it.
template <class Worker>
void fail(Worker* w, const QString& line, const QString& reason = QString()) {
    emit w->err(line);
    if (!reason.isEmpty()) emit w->err(reason);
    emit w->set_progress(1, 1);
    emit w->error(0);
}

// The failure of a host file helper called just before: the run's line, then why the
// system refused (e.g. "No space left on device").
template <class Worker>
void fail_with_file_error(Worker* w, const QString& line) {
    fail(w, line, host_file_error());
}

template <class Worker>
void end_cancelled(Worker* w) {
    emit w->set_progress(1, 1);
    emit w->error(0);
}

template <class Worker>
void succeed(Worker* w) {
    emit w->set_progress(1, 1);
    emit w->error(1);
}

// The file name as a zero-terminated UTF-16 path for the host file helpers and %ls.
struct PathBuffer {
    char16_t units[kPathUnits] = {};
    // What a "%ls" of the path prints.
    QString text() const { return QString::fromUtf16(units); }
};

// False when the name (with its terminator) does not fit; the buffer is then left empty.
inline bool build_path(const QString& file_name, PathBuffer& path) {
    if (static_cast<std::size_t>(file_name.size()) >= kPathUnits) return false;
    std::copy_n(reinterpret_cast<const char16_t*>(file_name.utf16()), file_name.size(), path.units);
    return true;
}

// The red line for a name the path buffer cannot hold; the run then touches nothing.
inline QString path_too_long_line(const QString& file_name) {
    return QStringLiteral("File name too long (at most 259 characters):") + file_name;
}

struct FreeBuffer {
    void operator()(uint8_t* p) const { std::free(p); }
};
using RunBuffer = std::unique_ptr<uint8_t[], FreeBuffer>;

// Null instead of ending the process when the memory cannot be had. Aligned, so that
// the device's files are read straight into it.
inline RunBuffer try_allocate(int64_t bytes) {
    if (bytes < 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) return nullptr;
    // At least one byte, so that a run of 0 bytes still has a valid buffer.
    void* p = nullptr;
    if (posix_memalign(&p, plat::kUncachedBufferAlign, static_cast<std::size_t>(std::max<int64_t>(bytes, 1))) != 0)
        return nullptr;
    return RunBuffer(static_cast<uint8_t*>(p));
}

enum class LoopEnd { Done, Cancelled, Failed };

// The chunk loop of every transfer: for pos = 0, chunk, ... below `length`, the block
// call `block(pos, n)`, progress, the cancel test, then `judge(pos, result)` (false ends the
// run; it has emitted the failure). `n` is the chunk, cut to what is left of `limit` bytes
// (the buffer the calls move into or out of), so the last call never leaves the buffer;
// progress counts to `length` and never past it.
template <class Worker, class Block, class Judge>
LoopEnd chunk_loop(Worker* w, int64_t length, int64_t limit, int32_t chunk, Block block, Judge judge) {
    for (int64_t pos = 0; pos < length; pos += chunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(chunk, limit - pos));
        const int32_t result = block(static_cast<uint32_t>(pos), n);
        emit w->set_progress(static_cast<int>(std::min<int64_t>(pos + chunk, length)),
                             static_cast<int>(length));
        if (w->cancel.load() != 0) {
            end_cancelled(w);
            return LoopEnd::Cancelled;
        }
        if (!judge(pos, n, result)) return LoopEnd::Failed;
    }
    return LoopEnd::Done;
}

// The read-back of a verifying run: for pos = 0, chunk, ... below `length`, reads `n`
// bytes into `back`, progress, compares them with `image` + pos (a red line per differing
// chunk, remembered in `differed`), then the cancel test.
template <class Worker>
LoopEnd readback_loop(Worker* w, int64_t length, int64_t limit, int32_t chunk, BlockFn read,
                      const uint8_t* image, uint8_t* back, bool& differed) {
    for (int64_t pos = 0; pos < length; pos += chunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(chunk, limit - pos));
        read(static_cast<uint32_t>(pos), back, n);
        emit w->set_progress(static_cast<int>(std::min<int64_t>(pos + chunk, length)),
                             static_cast<int>(length));
        if (std::memcmp(back, image + pos, static_cast<std::size_t>(n)) != 0) {
            emit w->err(QStringLiteral("Check error : ") + QString::number(pos));
            differed = true;
        }
        if (w->cancel.load() != 0) {
            end_cancelled(w);
            return LoopEnd::Cancelled;
        }
    }
    return LoopEnd::Done;
}

}  // namespace orvane::detail
