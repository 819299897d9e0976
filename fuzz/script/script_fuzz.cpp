// Feeds arbitrary bytes (read as UTF-8 source) to the compiler and runs what compiles.
// The instruction limit keeps endless loops from stalling the fuzzer (and, for odd-sized
// inputs, the instruction hook stops them first); everything else (recursion, string and
// array growth, nesting) must end in an ordinary script error.
#include "squirrel.h"
#include "sqstd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void discard(HSQUIRRELVM, const SQChar *, ...) {}

// Stops the script the way a host's Cancel does, after a while, for every other input.
int g_hook_calls = 0;
SQInteger stop_hook(HSQUIRRELVM v) {
    if (++g_hook_calls < 50) return SQ_OK;
    return sq_throwerror(v, u"stopped");
}

std::u16string widen(const uint8_t *data, size_t size) {
    std::u16string s;
    s.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (c < 0x80 || i + 1 >= size) {
            s.push_back(c);
        } else {
            s.push_back(char16_t(((c & 0x1F) << 6) | (data[i + 1] & 0x3F)));
            ++i;
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, discard, discard);
    sqx_setinstructionlimit(v, 200000);
    g_hook_calls = 0;
    if (size % 2) sqx_setinstructionhook(v, stop_hook, 1000);
    sq_pushroottable(v);
    sqstd_register_stringlib(v);
    sqstd_register_mathlib(v);
    sqstd_seterrorhandlers(v);
    std::u16string src = widen(data, size);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), u"fuzz", SQTrue))) {
        sq_pushroottable(v);
        sq_call(v, 1, SQTrue, SQTrue);
    }
    sq_close(v);
    return 0;
}
