// Times four scripts on the engine: an integer loop, recursive calls, table and array
// traffic, and building a long string. Each prints a checksum so work cannot be skipped.
#include "squirrel.h"
#include "sqstd.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

const char *const kIntLoop = R"(
local sum = 0
for (local i = 0; i < 10000000; i++) {
    sum = sum + i
    if ((i & 7) == 3) sum = sum ^ (i << 2)
    sum = sum & 0xFFFFFF
}
return sum
)";

const char *const kFib = R"(
function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
return fib(27)
)";

const char *const kTables = R"(
local t = {}, a = array(1000, 0), rec = { hits = 0, misses = 0 }
for (local i = 0; i < 1000; i++) t[i] <- i
for (local n = 0; n < 2000000; n++) {
    local k = n % 1000
    a[k] = a[k] + t[k]
    t[k] = a[k] & 0xFFFF
    if (a[k] > 30000) rec.hits++; else rec.misses++
}
return rec.hits + rec.misses + t[7]
)";

const char *const kStrings = R"(
local s = ""
for (local i = 0; i < 20000; i++) s += "piece" + i + ","
return s.len()
)";

void print_fn(HSQUIRRELVM, const SQChar *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SQChar buf[1024];
    sqx_vsprintf(buf, 1024, fmt, ap);
    va_end(ap);
    for (SQChar *p = buf; *p; ++p) std::fputc(*p < 128 ? char(*p) : '?', stderr);
}

double run(const char *name, const char *src) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, print_fn, print_fn);
    sqstd_seterrorhandlers(v);
    std::u16string s;
    for (const char *p = src; *p; ++p) s.push_back(char16_t(*p));
    auto t0 = std::chrono::steady_clock::now();
    SQInteger result = -1;
    if (SQ_SUCCEEDED(sq_compilebuffer(v, s.c_str(), SQInteger(s.size()), u"bench", SQTrue))) {
        sq_pushroottable(v);
        if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) sq_getinteger(v, -1, &result);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-28s %9.1f ms   (result %d)\n", name, ms, result);
    sq_close(v);
    return ms;
}

}  // namespace

int main() {
    double total = 0;
    total += run("int loop, 10M iterations", kIntLoop);
    total += run("fib(27), recursive", kFib);
    total += run("table/array reads+writes", kTables);
    total += run("string built piecewise", kStrings);
    std::printf("%-28s %9.1f ms\n", "total", total);
    return 0;
}
