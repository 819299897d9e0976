// The host that runs a NES job through its mapper script: one script VM per run, bound to
// the job's ThreadNES, with the natives of the job registered in its root table, the
// script's entry points called in a fixed order and the erase polls of a flash.
//
// Everything here runs on the ThreadNES thread; every line leaves through the job's `msg`
// and `err` signals.
#pragma once

#include <cstdint>

#include "script/squirrel.h"

class ThreadNES;

namespace orvane {

// A VM with a stack of 1024 slots, the job as its foreign pointer (none when `context`
// is null), script_print as print and error function, the root table pushed (it stays
// there until the VM is closed), the standard error handlers and the io library. With a
// job, a running script also stops with an error once the job is cancelled.
HSQUIRRELVM create_script_vm(ThreadNES* context);

// Binds `native` under `name` in the root table; the stack is left as it was.
void register_native(HSQUIRRELVM vm, const SQChar* name, SQFUNCTION native);

// For natives: the job from the first script argument `d` (stack position 2), a
// non-negative result; when it is not a userpointer, raises "1st argument must be d
// (userpointer)" and returns the negative result the native returns in turn.
SQInteger get_native_context(HSQUIRRELVM vm, ThreadNES** out);

// Calls the root-table function `name` with this = root table, `d` = context and `count`
// integers, reporting its errors; the result of the call (negative on failure), or -1
// when the root table has no such entry. The stack top is restored on every path.
SQInteger call_script_function(HSQUIRRELVM vm, const SQChar* name, ThreadNES* context, int count,
                               const int32_t* integers);

// The VM's print and error function: the text, cut after 1023 UTF-16 units, as a red line.
void script_print(HSQUIRRELVM vm, const SQChar* format, ...);

// Runs the job named by `context->job` (0 dump, 1 flash, 2 read SRAM, 3 write SRAM)
// through the script at `context->script_path`; true on success. The VM is closed on
// every path.
bool run_script(ThreadNES* context);

// Loads the script and calls the job's entry points, each between its two white lines;
// true when the last call whose result counts succeeded.
bool dispatch_script_job(HSQUIRRELVM vm, ThreadNES* context);

}  // namespace orvane
