#include "othersystems/script_host.h"

#include <QString>
#include <cstdarg>
#include <string>

#include "operations/wait_ms.h"
#include "othersystems/nes_commands.h"
#include "othersystems/script_natives.h"
#include "othersystems/thread_nes.h"
#include "script/sqstd.h"

namespace orvane {

namespace {

constexpr SQInteger kInitialStack = 1024;
constexpr int kPrintUnits = 1024;
constexpr uint32_t kErasePollBytes = 1024;
constexpr uint32_t kErasePollCpuAddress = 0xE000;
constexpr uint32_t kErasePollPpuAddress = 0x0000;
// How often a running script looks at Cancel, in the engine's ticks (a call or a backward
// jump each): often enough to stop at once, rarely enough to cost nothing.
constexpr SQInteger kCancelCheckTicks = 64;

struct NativeBinding {
    const SQChar* name;
    SQFUNCTION native;
};

// The natives of each job, in the order they are registered. `ppu_wd` is the CPU-bus
// native once more, and `ram_read_write` reads or writes by the job.
const NativeBinding kDumpNatives[] = {
    {u"cpu_write", cpu_write},     {u"cpu_read", cpu_read}, {u"ppu_read", ppu_read}, {u"cpu_wd", cpu_wd},
    {u"ppu_wd", cpu_wd},           {u"set_synphi2", set_synphi2},                    {u"show_log", show_log},
};
const NativeBinding kFlashNatives[] = {
    {u"cpu_write", cpu_write},             {u"ppu_write", ppu_write}, {u"flash_configure", flash_configure},
    {u"cpu_write_flash", cpu_write_flash}, {u"prg_flash", prg_flash}, {u"chr_flash", chr_flash},
    {u"show_log", show_log},
};
const NativeBinding kReadSramNatives[] = {
    {u"cpu_write", cpu_write}, {u"ram_read_write", cpu_read}, {u"show_log", show_log},
};
const NativeBinding kWriteSramNatives[] = {
    {u"cpu_write", cpu_write}, {u"ram_read_write", native_ram_write}, {u"show_log", show_log},
};

struct NativeTable {
    const NativeBinding* begin;
    const NativeBinding* end;
};

template <std::size_t N>
constexpr NativeTable table_of(const NativeBinding (&bindings)[N]) {
    return {bindings, bindings + N};
}

const NativeTable kJobNatives[] = {table_of(kDumpNatives), table_of(kFlashNatives), table_of(kReadSramNatives),
                                   table_of(kWriteSramNatives)};

enum class ErasePoll { None, Cpu, Ppu };

// One script call of a job: the white lines around it, the sizes it gets after `d`, and
// whether its result decides the job.
struct EntryPoint {
    int32_t job;
    bool only_with_chr;
    const char* line_before;
    const SQChar* name;
    int32_t ThreadNES::*first;
    bool crc_second;  // the second integer is `crc`, else `first` again
    ErasePoll poll;
    const char* line_after;
    bool counts;
};

const EntryPoint kEntryPoints[] = {
    {2, false, QT_TRANSLATE_NOOP("ThreadNES", "Read SRAM..."), u"ram_dump", &ThreadNES::ram_size, true,
     ErasePoll::None, QT_TRANSLATE_NOOP("ThreadNES", "SRAM read finish."), true},
    {3, false, QT_TRANSLATE_NOOP("ThreadNES", "Write SRAM..."), u"ram_dump", &ThreadNES::ram_size, true,
     ErasePoll::None, QT_TRANSLATE_NOOP("ThreadNES", "SRAM write finish."), true},
    {0, false, QT_TRANSLATE_NOOP("ThreadNES", "Start dump PRG..."), u"cpu_dump", &ThreadNES::prg_size, true,
     ErasePoll::None, QT_TRANSLATE_NOOP("ThreadNES", "Dump PRG finish."), true},
    {0, true, QT_TRANSLATE_NOOP("ThreadNES", "Start dump CHR..."), u"ppu_dump", &ThreadNES::chr_size, true,
     ErasePoll::None, QT_TRANSLATE_NOOP("ThreadNES", "Dump CHR finish."), true},
    {1, false, QT_TRANSLATE_NOOP("ThreadNES", "Start erase PRG..."), u"cpu_erase", &ThreadNES::prg_size, true,
     ErasePoll::Cpu, QT_TRANSLATE_NOOP("ThreadNES", "Erase PRG finish."), false},
    {1, true, QT_TRANSLATE_NOOP("ThreadNES", "Start erase CHR..."), u"ppu_erase", &ThreadNES::chr_size, false,
     ErasePoll::Ppu, QT_TRANSLATE_NOOP("ThreadNES", "Erase CHR finish."), false},
    {1, false, QT_TRANSLATE_NOOP("ThreadNES", "Start flash PRG..."), u"cpu_flash", &ThreadNES::prg_size, false,
     ErasePoll::None, QT_TRANSLATE_NOOP("ThreadNES", "Flash PRG finish."), true},
    {1, true, QT_TRANSLATE_NOOP("ThreadNES", "Start flash CHR..."), u"ppu_flash", &ThreadNES::chr_size, false,
     ErasePoll::None, QT_TRANSLATE_NOOP("ThreadNES", "Flash CHR finish."), true},
};

bool cancelled(const ThreadNES& job) { return job.cancel.load() == 1; }

// Stops the running script with an error once the user has pressed Cancel: a script that
// never returns would otherwise keep the job, and the window closing, waiting for ever.
SQInteger stop_when_cancelled(HSQUIRRELVM vm) {
    const auto* job = static_cast<const ThreadNES*>(sq_getforeignptr(vm));
    if (job && cancelled(*job)) return sq_throwerror(vm, u"cancelled by the user");
    return SQ_OK;
}

// Waits until the flash reads back as erased (first byte 0xFF), a second between reads,
// for as long as it takes; false at once when the job is cancelled.
bool wait_for_erase(const ThreadNES& job, ErasePoll poll) {
    uint8_t bytes[kErasePollBytes];
    for (;;) {
        wait_ms(1000);
        // A read that delivers nothing must not pass for erased flash.
        bytes[0] = 0;
        if (poll == ErasePoll::Cpu) nes_cpu_read(kErasePollCpuAddress, bytes, kErasePollBytes);
        else nes_ppu_read(kErasePollPpuAddress, bytes, kErasePollBytes);
        if (bytes[0] == 0xFF) return true;
        if (cancelled(job)) return false;
    }
}

// The script path as the job holds it, never read past its 256 units.
std::u16string script_path_of(const ThreadNES& job) {
    const std::size_t room = sizeof job.script_path / sizeof job.script_path[0];
    std::size_t n = 0;
    while (n < room && job.script_path[n] != 0) ++n;
    return std::u16string(job.script_path, n);
}

}  // namespace

HSQUIRRELVM create_script_vm(ThreadNES* context) {
    HSQUIRRELVM vm = sq_open(kInitialStack);
    if (context) sq_setforeignptr(vm, context);
    sq_setprintfunc(vm, script_print, script_print);
    sq_pushroottable(vm);
    sqstd_seterrorhandlers(vm);
    sqstd_register_iolib(vm);
    if (context) sqx_setinstructionhook(vm, stop_when_cancelled, kCancelCheckTicks);
    return vm;
}

void register_native(HSQUIRRELVM vm, const SQChar* name, SQFUNCTION native) {
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_newclosure(vm, native, 0);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
}

SQInteger get_native_context(HSQUIRRELVM vm, ThreadNES** out) {
    SQUserPointer pointer = nullptr;
    if (SQ_FAILED(sq_getuserpointer(vm, 2, &pointer)))
        return sq_throwerror(vm, u"1st argument must be d (userpointer)");
    *out = static_cast<ThreadNES*>(pointer);
    return 0;
}

SQInteger call_script_function(HSQUIRRELVM vm, const SQChar* name, ThreadNES* context, int count,
                               const int32_t* integers) {
    const SQInteger top = sq_gettop(vm);
    SQInteger result = -1;
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    if (SQ_SUCCEEDED(sq_get(vm, -2))) {
        sq_pushroottable(vm);
        sq_pushuserpointer(vm, context);
        for (int i = 0; i < count; ++i) sq_pushinteger(vm, integers[i]);
        result = sq_call(vm, count + 2, SQFalse, SQTrue);
    }
    sq_settop(vm, top);
    return result;
}

void script_print(HSQUIRRELVM vm, const SQChar* format, ...) {
    SQChar text[kPrintUnits] = {};
    auto* context = static_cast<ThreadNES*>(sq_getforeignptr(vm));
    va_list arguments;
    va_start(arguments, format);
    sqx_vsprintf(text, kPrintUnits, format, arguments);
    va_end(arguments);
    // A VM made without a job has nowhere to print.
    if (context) emit context->err(QString::fromUtf16(text));
}

bool run_script(ThreadNES* context) {
    if (context->job < 0 || context->job > 3) {
        emit context->msg(ThreadNES::tr("Unknow operate!"));
        return false;
    }
    HSQUIRRELVM vm = create_script_vm(context);
    const NativeTable& natives = kJobNatives[context->job];
    for (const NativeBinding* b = natives.begin; b != natives.end; ++b) register_native(vm, b->name, b->native);
    const bool ok = dispatch_script_job(vm, context);
    sq_pop(vm, 1);
    sq_close(vm);
    return ok;
}

bool dispatch_script_job(HSQUIRRELVM vm, ThreadNES* context) {
    const std::u16string path = script_path_of(*context);
    if (SQ_FAILED(sqstd_dofile(vm, path.c_str(), SQFalse, SQTrue))) {
        emit context->err(ThreadNES::tr("dump core script error\n"));
        return false;
    }
    SQInteger recorded = -1;
    for (const EntryPoint& entry : kEntryPoints) {
        if (entry.job != context->job || (entry.only_with_chr && context->chr_size == 0)) continue;
        emit context->msg(ThreadNES::tr(entry.line_before));
        const int32_t first = context->*entry.first;
        const int32_t integers[2] = {first, entry.crc_second ? int32_t(context->crc) : first};
        const SQInteger result = call_script_function(vm, entry.name, context, 2, integers);
        // Cancel stops the script, not just this call: nothing more is called or printed.
        if (cancelled(*context)) return false;
        if (entry.poll != ErasePoll::None && !wait_for_erase(*context, entry.poll)) return false;
        emit context->msg(ThreadNES::tr(entry.line_after));
        if (entry.counts) recorded = result;
    }
    return recorded >= 0;
}

}  // namespace orvane
