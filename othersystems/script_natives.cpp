#include "othersystems/script_natives.h"

#include <QString>

#include "othersystems/nes_commands.h"
#include "othersystems/script_host.h"
#include "othersystems/thread_nes.h"

namespace orvane {

namespace {

constexpr SQInteger kFirstArgument = 3;  // 1 is `this`, 2 is `d`
constexpr uint32_t kMaxCollectedPairs = 128;

// Script arguments with `d` counted, `this` not.
SQInteger argument_count(HSQUIRRELVM v) { return sq_gettop(v) - 1; }

bool is_integer(HSQUIRRELVM v, SQInteger position) { return sq_gettype(v, position) == OT_INTEGER; }

int32_t integer_at(HSQUIRRELVM v, SQInteger position) {
    SQInteger value = 0;
    sq_getinteger(v, position, &value);
    return value;
}

SQInteger number_error(HSQUIRRELVM v) { return sq_throwerror(v, u"argument number error"); }
SQInteger type_error(HSQUIRRELVM v) { return sq_throwerror(v, u"argument type error"); }

// The first `count` script arguments after `d` are all integers.
bool integers_follow(HSQUIRRELVM v, SQInteger count) {
    for (SQInteger p = kFirstArgument; p < kFirstArgument + count; ++p)
        if (!is_integer(v, p)) return false;
    return true;
}

// The pair natives: each pair queued before the next is looked at, then the native's flush.
// The flushes that send every pair as their own single write empty a full queue themselves
// first, so that no pair of the call goes out as a plain CPU write instead.
SQInteger queue_pairs_and_flush(HSQUIRRELVM v, void (*flush)(), bool flush_full_queue) {
    if (argument_count(v) < 3) return number_error(v);
    const SQInteger top = sq_gettop(v);
    for (SQInteger p = kFirstArgument; p < top; p += 2) {
        if (!is_integer(v, p) || !is_integer(v, p + 1)) return type_error(v);
        if (flush_full_queue && pending_writes.count == kNesMaxWrites) flush();
        queue_write(uint32_t(integer_at(v, p)), uint32_t(integer_at(v, p + 1)));
    }
    flush();
    return 0;
}

// The place in the job buffer where `length` bytes at `cursor` go, null when there is
// nothing to move. Bytes that would not fit the buffer raise an error instead (`refused`).
uint8_t* buffer_at(HSQUIRRELVM v, const ThreadNES& job, int32_t cursor, uint32_t length, SQInteger& refused) {
    refused = 0;
    if (length == 0) return nullptr;
    if (job.job_buffer && cursor >= 0 && int64_t(cursor) + length <= int64_t(job.total))
        return job.job_buffer + cursor;
    const QString text = QStringLiteral("%1 bytes at offset %2 do not fit the job buffer of %3 bytes")
                             .arg(length)
                             .arg(cursor)
                             .arg(job.job_buffer ? job.total : 0);
    refused = sq_throwerror(v, reinterpret_cast<const SQChar*>(text.utf16()));
    return nullptr;
}

enum class Cursor { Cpu, Ppu };

int32_t& cursor_of(ThreadNES& job, Cursor which) { return which == Cursor::Cpu ? job.cpu_cursor : job.ppu_cursor; }

// Adds `step` to the cursor as a 32-bit register would, and reports the progress.
void advance(ThreadNES& job, Cursor which, uint32_t step) {
    int32_t& cursor = cursor_of(job, which);
    cursor = int32_t(uint32_t(cursor) + step);
    emit job.set_progress(cursor, job.total);
}

using BufferOperation = void (*)(uint32_t address, uint8_t* buffer, uint32_t length);

// The address-and-length natives: checks, `d`, the operation on the buffer at the cursor,
// then the cursor and the progress. `whole_step` moves the cursor by the whole length
// integer instead of the 16 bits the operation takes.
SQInteger address_length_native(HSQUIRRELVM v, BufferOperation operation, Cursor which, uint32_t address_mask,
                                bool whole_step = false) {
    if (argument_count(v) < 3) return number_error(v);
    if (!integers_follow(v, 2)) return type_error(v);
    ThreadNES* job = nullptr;
    if (const SQInteger r = get_native_context(v, &job); SQ_FAILED(r)) return r;
    const uint32_t address = uint32_t(integer_at(v, kFirstArgument)) & address_mask;
    const int32_t length_argument = integer_at(v, kFirstArgument + 1);
    const uint32_t length = uint32_t(length_argument) & 0xFFFF;
    SQInteger refused = 0;
    uint8_t* at = buffer_at(v, *job, cursor_of(*job, which), length, refused);
    if (SQ_FAILED(refused)) return refused;
    operation(address, at, length);
    advance(*job, which, whole_step ? uint32_t(length_argument) : length);
    return 0;
}

void prg_flash_operation(uint32_t address, uint8_t* buffer, uint32_t length) {
    nes_prg_flash_data(address, buffer, length);
}
void chr_flash_operation(uint32_t address, uint8_t* buffer, uint32_t length) {
    nes_chr_flash_data(address, buffer, length);
}
void ram_write_operation(uint32_t address, uint8_t* buffer, uint32_t length) {
    nes_cpu_write_data(address, buffer, length);
}

}  // namespace

SQInteger cpu_write(HSQUIRRELVM v) { return queue_pairs_and_flush(v, flush_writes, false); }
SQInteger cpu_write_flash(HSQUIRRELVM v) { return queue_pairs_and_flush(v, flush_writes_flash, true); }
SQInteger ppu_write(HSQUIRRELVM v) { return queue_pairs_and_flush(v, flush_writes_ppu, true); }

SQInteger cpu_read(HSQUIRRELVM v) { return address_length_native(v, read_cpu_synced, Cursor::Cpu, 0xFFFFFFFF); }
SQInteger ppu_read(HSQUIRRELVM v) { return address_length_native(v, read_ppu_synced, Cursor::Ppu, 0x3FFF); }
SQInteger prg_flash(HSQUIRRELVM v) { return address_length_native(v, prg_flash_operation, Cursor::Cpu, 0xFFFFFFFF); }
SQInteger chr_flash(HSQUIRRELVM v) { return address_length_native(v, chr_flash_operation, Cursor::Ppu, 0xFFFFFFFF); }
SQInteger native_ram_write(HSQUIRRELVM v) {
    return address_length_native(v, ram_write_operation, Cursor::Cpu, 0xFFFFFFFF, true);
}

SQInteger cpu_wd(HSQUIRRELVM v) {
    if (argument_count(v) < 3) return number_error(v);
    if (!integers_follow(v, 2)) return type_error(v);
    uint16_t addresses[kMaxCollectedPairs];
    uint8_t values[kMaxCollectedPairs];
    uint32_t count = 0;
    const SQInteger top = sq_gettop(v);
    for (SQInteger p = kFirstArgument + 2; p < top && count < kMaxCollectedPairs; p += 2, ++count) {
        if (!is_integer(v, p) || !is_integer(v, p + 1)) return type_error(v);
        addresses[count] = uint16_t(integer_at(v, p));
        values[count] = uint8_t(integer_at(v, p + 1));
    }
    ThreadNES* job = nullptr;
    if (const SQInteger r = get_native_context(v, &job); SQ_FAILED(r)) return r;
    const uint32_t address = uint32_t(integer_at(v, kFirstArgument));
    const uint32_t length = uint32_t(integer_at(v, kFirstArgument + 1)) & 0xFFFF;
    SQInteger refused = 0;
    uint8_t* at = buffer_at(v, *job, job->cpu_cursor, length, refused);
    if (SQ_FAILED(refused)) return refused;
    nes_batch(address, at, length, addresses, values, count);
    advance(*job, Cursor::Cpu, length);
    return 0;
}

SQInteger flash_configure(HSQUIRRELVM v) {
    if (argument_count(v) < 5) return number_error(v);
    if (!integers_follow(v, 4)) return type_error(v);
    nes_flash_configure(uint32_t(integer_at(v, 3)), uint32_t(integer_at(v, 4)), uint32_t(integer_at(v, 5)),
                        uint32_t(integer_at(v, 6)));
    return 0;
}

SQInteger set_synphi2(HSQUIRRELVM v) {
    if (argument_count(v) < 2) return number_error(v);
    if (!integers_follow(v, 1)) return type_error(v);
    set_write_mode(integer_at(v, kFirstArgument) != 0 ? 1 : 0);
    return 0;
}

SQInteger show_log(HSQUIRRELVM v) {
    if (argument_count(v) < 2) return number_error(v);
    const SQChar* text = nullptr;
    if (SQ_FAILED(sq_getstring(v, kFirstArgument, &text))) return sq_throwerror(v, u"show_log:wrong parameter");
    ThreadNES* job = nullptr;
    if (const SQInteger r = get_native_context(v, &job); SQ_FAILED(r)) return r;
    emit job->msg(QString::fromUtf16(text));
    return 0;
}

}  // namespace orvane
