// Times the four bench scripts (int_loop, fib, tables, strings) on the engine and prints
// each time. The scripts print their result, so no work can be skipped.
// Usage: script_bench [directory with the .nut files]
#include "squirrel.h"
#include "sqstd.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string g_output;  // what the running script printed

void print_fn(HSQUIRRELVM, const SQChar *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SQChar buf[1024];
    sqx_vsprintf(buf, 1024, fmt, ap);
    va_end(ap);
    for (SQChar *p = buf; *p; ++p)
        if (*p != '\n') g_output.push_back(*p < 128 ? char(*p) : '?');
}

bool run(const std::string &dir, const char *name) {
    std::string path = dir + "/" + name;
    std::u16string wide(path.begin(), path.end());
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, print_fn, print_fn);
    sq_pushroottable(v);
    sqstd_seterrorhandlers(v);
    g_output.clear();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = SQ_SUCCEEDED(sqstd_dofile(v, wide.c_str(), SQFalse, SQTrue));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-14s %9.1f ms   %s\n", name, ms, ok ? g_output.c_str() : "FAILED");
    sq_pop(v, 1);
    sq_close(v);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : SCRIPT_BENCH_DIR;
    bool ok = true;
    for (const char *name : {"int_loop.nut", "fib.nut", "tables.nut", "strings.nut"}) ok = run(dir, name) && ok;
    return ok ? 0 : 1;
}
