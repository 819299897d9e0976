// The stack effects and results of the sq_* calls the script host relies on.
#include "script_test_util.h"

#include <gtest/gtest.h>

namespace {

void set_global(HSQUIRRELVM v, const SQChar *name, SQFUNCTION fn) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, fn, 0);
    ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
    sq_pop(v, 1);
}

// Adds two integers; checks its arguments the way the device natives do.
SQInteger n_add(HSQUIRRELVM v) {
    SQInteger a, b;
    if (sq_gettop(v) != 3) return sq_throwerror(v, u"add needs 2 arguments");
    if (sq_gettype(v, 2) != OT_INTEGER || SQ_FAILED(sq_getinteger(v, 2, &a)) || SQ_FAILED(sq_getinteger(v, 3, &b)))
        return sq_throwerror(v, u"argument type error");
    sq_pushinteger(v, a + b);
    return 1;
}

TEST(ScriptApi, OpenStartsEmptyAndSettopPadsWithNull) {
    TestVm vm;
    EXPECT_EQ(sq_gettop(vm.v), 0);
    sq_settop(vm.v, 3);
    EXPECT_EQ(sq_gettop(vm.v), 3);
    EXPECT_EQ(sq_gettype(vm.v, -1), OT_NULL);
    sq_pushinteger(vm.v, 5);
    sq_pop(vm.v, 2);
    EXPECT_EQ(sq_gettop(vm.v), 2);
    sq_settop(vm.v, 0);
    EXPECT_EQ(sq_gettop(vm.v), 0);
}

TEST(ScriptApi, TypesAndGetters) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    int marker = 0;
    sq_pushinteger(v, 7);
    sq_pushfloat(v, 2.75f);
    sq_pushbool(v, SQTrue);
    sq_pushstring(v, u"a\0b", 3);
    sq_pushuserpointer(v, &marker);
    sq_pushroottable(v);
    EXPECT_EQ(sq_gettype(v, 1), OT_INTEGER);
    EXPECT_EQ(sq_gettype(v, 2), OT_FLOAT);
    EXPECT_EQ(sq_gettype(v, 3), OT_BOOL);
    EXPECT_EQ(sq_gettype(v, 4), OT_STRING);
    EXPECT_EQ(sq_gettype(v, 5), OT_USERPOINTER);
    EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
    EXPECT_EQ(unsigned(OT_TABLE), 0x0A000020u);

    SQInteger i = -1;
    EXPECT_EQ(sq_getinteger(v, 2, &i), SQ_OK);
    EXPECT_EQ(i, 2);  // floats truncate
    i = 42;
    EXPECT_EQ(sq_getinteger(v, 3, &i), SQ_ERROR);
    EXPECT_EQ(i, 42);  // untouched on failure
    const SQChar *s = nullptr;
    EXPECT_EQ(sq_getstring(v, 4, &s), SQ_OK);
    EXPECT_EQ(sq_getsize(v, 4), 3);
    EXPECT_EQ(sq_getstring(v, 1, &s), SQ_ERROR);
    SQUserPointer p = nullptr;
    EXPECT_EQ(sq_getuserpointer(v, 5, &p), SQ_OK);
    EXPECT_EQ(p, &marker);
    EXPECT_EQ(sq_getuserpointer(v, 1, &p), SQ_ERROR);
}

TEST(ScriptApi, IndicesOutsideTheStackAreRefused) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushinteger(v, 1);
    SQInteger i = 9;
    const SQChar *s = nullptr;
    for (SQInteger idx : {0, 2, -2, 1000, -1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(sq_gettype(v, idx), OT_NULL);
        EXPECT_EQ(sq_getinteger(v, idx, &i), SQ_ERROR);
        EXPECT_EQ(sq_getstring(v, idx, &s), SQ_ERROR);
        EXPECT_EQ(sq_get(v, idx), SQ_ERROR);
        sq_push(v, idx);
        sq_remove(v, idx);
    }
    EXPECT_EQ(i, 9);
    EXPECT_EQ(sq_gettop(v), 1);
    EXPECT_EQ(sq_call(v, 5, SQFalse, SQFalse), SQ_ERROR);
    sq_pop(v, 10);  // more than there is: empties the stack
    EXPECT_EQ(sq_gettop(v), 0);
}

TEST(ScriptApi, GetOnMissingKeyPopsTheKeyAndPushesNothing) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushroottable(v);
    sq_pushstring(v, u"no_such_function", -1);
    EXPECT_EQ(sq_get(v, -2), SQ_ERROR);
    EXPECT_EQ(sq_gettop(v), 1);
    EXPECT_EQ(vm.last_error(), "the index 'no_such_function' does not exist");

    sq_pushstring(v, u"print", -1);
    EXPECT_EQ(sq_get(v, -2), SQ_OK);
    EXPECT_EQ(sq_gettop(v), 2);
    EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
}

TEST(ScriptApi, CallLeavesTheClosureAndPushesTheResult) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    ASSERT_EQ(vm.run("function area(w, h) { return w * h; }"), SQ_OK);
    sq_pushroottable(v);
    sq_pushstring(v, u"area", -1);
    ASSERT_EQ(sq_get(v, -2), SQ_OK);
    sq_pushroottable(v);
    sq_pushinteger(v, 3);
    sq_pushinteger(v, 4);
    ASSERT_EQ(sq_call(v, 3, SQTrue, SQTrue), SQ_OK);
    EXPECT_EQ(sq_gettop(v), 3);  // root, area, 12
    SQInteger r = 0;
    EXPECT_EQ(sq_getinteger(v, -1, &r), SQ_OK);
    EXPECT_EQ(r, 12);
    EXPECT_EQ(sq_gettype(v, -2), OT_CLOSURE);
    sq_pop(v, 1);

    // without retval and on failure nothing is pushed; the closure stays
    sq_pushroottable(v);
    sq_pushinteger(v, 3);
    ASSERT_EQ(sq_call(v, 2, SQFalse, SQFalse), SQ_ERROR);
    EXPECT_EQ(sq_gettop(v), 2);
    EXPECT_EQ(vm.last_error(), "wrong number of parameters");
    EXPECT_EQ(vm.err, "");  // raiseerror false: no report
    sq_pushroottable(v);
    sq_pushinteger(v, 3);
    ASSERT_EQ(sq_call(v, 2, SQTrue, SQTrue), SQ_ERROR);
    EXPECT_EQ(sq_gettop(v), 2);
    EXPECT_NE(vm.err.find("AN ERROR HAS OCCURED [wrong number of parameters]"), std::string::npos);
}

TEST(ScriptApi, NativeReadsArgumentsAndRaisesErrors) {
    TestVm vm;
    set_global(vm.v, u"add", n_add);
    EXPECT_EQ(sq_gettop(vm.v), 0);
    ASSERT_EQ(vm.run("print(add(2, 3))\n"
                     "try { add(1) } catch (e) { print(\" \" + e + \" \" + typeof e) }\n"
                     "try { add(1.5, 2) } catch (e) { print(\" \" + e) }"),
              SQ_OK);
    EXPECT_EQ(vm.out, "5 add needs 2 arguments string argument type error");

    EXPECT_EQ(vm.run("function callit() { return add(\"x\", 1); }\ncallit();", "n.nut"), SQ_ERROR);
    EXPECT_EQ(vm.err,
              "\nAN ERROR HAS OCCURED [argument type error]\n\nCALLSTACK\n"
              "*FUNCTION [callit()] n.nut line [1]\n*FUNCTION [main()] n.nut line [2]\n\nLOCALS\n"
              "[this] TABLE\n[vargv] ARRAY\n[this] TABLE\n");
}

SQInteger n_free(HSQUIRRELVM v) {
    // this, the argument, then the free variables: the last one pushed comes first
    const SQChar *a = nullptr, *b = nullptr;
    if (sq_gettop(v) != 4 || SQ_FAILED(sq_getstring(v, 3, &a)) || SQ_FAILED(sq_getstring(v, 4, &b)))
        return sq_throwerror(v, u"bad frame");
    sq_pushstring(v, a, -1);
    return 1;
}

TEST(ScriptApi, FreeVariablesFollowTheArgumentsInReverseOrder) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushroottable(v);
    sq_pushstring(v, u"f", -1);
    sq_pushstring(v, u"A", -1);
    sq_pushstring(v, u"B", -1);
    sq_newclosure(v, n_free, 2);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_EQ(vm.run("print(f(9))"), SQ_OK) << vm.last_error();
    EXPECT_EQ(vm.out, "B");
}

TEST(ScriptApi, NewslotRejectsNullKey) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushroottable(v);
    sq_pushnull(v);
    sq_pushinteger(v, 1);
    EXPECT_EQ(sq_newslot(v, -3, SQFalse), SQ_ERROR);
    EXPECT_EQ(sq_gettop(v), 3);
    EXPECT_EQ(vm.last_error(), "null is not a valid key");
}

TEST(ScriptApi, DofileResults) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    sq_pushroottable(v);

    std::u16string ok = u16(scratch_file("ok.nut", "\xEF\xBB\xBF" "g <- \"\xC3\xA9\"; return 5;"));
    SQRESULT r = sqstd_dofile(v, ok.c_str(), SQTrue, SQTrue);
    EXPECT_TRUE(SQ_SUCCEEDED(r));
    EXPECT_EQ(sq_gettop(v), 2);
    SQInteger n = 0;
    EXPECT_EQ(sq_getinteger(v, -1, &n), SQ_OK);
    EXPECT_EQ(n, 5);
    sq_pop(v, 1);
    ASSERT_EQ(vm.run("print(g.len() + \" \" + g[0])"), SQ_OK);
    EXPECT_EQ(vm.out, "1 233");  // UTF-8 decoded to one UTF-16 unit

    EXPECT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, ok.c_str(), SQFalse, SQTrue)));
    EXPECT_EQ(sq_gettop(v), 1);

    std::u16string missing = u16(std::string(SCRIPT_TEST_TMP) + "/absent.nut");
    EXPECT_EQ(sqstd_dofile(v, missing.c_str(), SQFalse, SQTrue), SQ_ERROR);
    EXPECT_EQ(vm.last_error(), "cannot open the file");
    EXPECT_EQ(vm.err, "");

    std::string bad_path = scratch_file("bad.nut", "local = 1");
    std::u16string bad = u16(bad_path);
    EXPECT_EQ(sqstd_dofile(v, bad.c_str(), SQFalse, SQFalse), SQ_ERROR);
    EXPECT_EQ(vm.err, "");
    EXPECT_EQ(sqstd_dofile(v, bad.c_str(), SQFalse, SQTrue), SQ_ERROR);
    EXPECT_EQ(vm.err, bad_path + " line = (1) column = (7) : error expected 'IDENTIFIER'\n");
    EXPECT_EQ(vm.last_error(), "expected 'IDENTIFIER'");
    vm.err.clear();

    // a runtime error is reported whatever printerror says
    std::u16string fails = u16(scratch_file("fails.nut", "local x = 1\nx()"));
    EXPECT_EQ(sqstd_dofile(v, fails.c_str(), SQTrue, SQFalse), SQ_ERROR);
    EXPECT_EQ(sq_gettop(v), 1);
    EXPECT_EQ(vm.err.rfind("\nAN ERROR HAS OCCURED [attempt to call 'integer']\n", 0), 0u) << vm.err;

    std::u16string bytecode = u16(scratch_file("code.cnut", "\xFA\xFARIQS"));
    EXPECT_EQ(sqstd_dofile(v, bytecode.c_str(), SQFalse, SQTrue), SQ_ERROR);
    EXPECT_EQ(vm.last_error(), "bytecode files are not supported");

    // a directory opens like a file but is no script
    std::u16string directory = u16(std::string(SCRIPT_TEST_TMP) + "/");
    EXPECT_EQ(sqstd_dofile(v, directory.c_str(), SQFalse, SQTrue), SQ_ERROR);
    EXPECT_EQ(vm.last_error(), "cannot open the file");
}

TEST(ScriptApi, ScriptLoadersAndFiles) {
    TestVm vm;
    std::string dir = SCRIPT_TEST_TMP;
    scratch_file("lib.nut", "function twice(x) { return 2 * x; } return \"loaded\";");
    std::string src = "local r = dofile(\"" + dir + "/lib.nut\"); print(r + \" \" + twice(4))\n"
                      "local f = loadfile(\"" + dir + "/lib.nut\"); print(\" \" + typeof f)\n"
                      "local out = file(\"" + dir + "/data.bin\", \"wb\"); out.writen(0x0102, 'w'); out.writen(-2, 'i');\n"
                      "out.close()\n"
                      "local inp = file(\"" + dir + "/data.bin\", \"rb\"); print(\" \" + inp.len() + \" \" + inp.readn('b'))\n"
                      "print(\" \" + inp.readn('b') + \" \" + inp.readn('i') + \" \" + inp.eos())\n"
                      "inp.seek(0); local b = inp.readblob(10); print(\" \" + typeof inp + \" \" + b.len() + \" \" + b[1])\n"
                      "try { inp.readn('i') } catch (e) { print(\" \" + e) }\n"
                      "inp.close(); try { inp.tell() } catch (e) { print(\" \" + e) }\n"
                      "try { file(\"" + dir + "/nope/x\", \"r\") } catch (e) { print(\" \" + e) }\n"
                      "try { dofile(\"" + dir + "/absent.nut\") } catch (e) { print(\" \" + e) }";
    ASSERT_EQ(vm.run(src), SQ_OK) << vm.last_error();
    EXPECT_EQ(vm.out, "loaded 8 function 6 2 1 -2 1 file 6 1 io error the stream is invalid cannot open file "
                      "cannot open the file");
}

SQInteger n_reenter(HSQUIRRELVM v) {
    // a native that calls back into a failing script function, then fails itself
    sq_pushroottable(v);
    sq_pushstring(v, u"boom", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) return SQ_ERROR;
    return 0;
}

TEST(ScriptApi, ErrorThroughANativeIsReportedByEachRaisingCall) {
    TestVm vm;
    set_global(vm.v, u"reenter", n_reenter);
    EXPECT_EQ(vm.run("function boom() { throw \"inner\"; }\nreenter()"), SQ_ERROR);
    size_t first = vm.err.find("AN ERROR HAS OCCURED [inner]");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(vm.err.find("AN ERROR HAS OCCURED [inner]", first + 1), std::string::npos);
    EXPECT_NE(vm.err.find("*FUNCTION [unknown()] NATIVE line [-1]"), std::string::npos);
}

TEST(ScriptApi, InstructionLimitStopsRunawayLoops) {
    TestVm vm;
    sqx_setinstructionlimit(vm.v, 1000);
    EXPECT_EQ(vm.run("while (true) {}"), SQ_ERROR);
    EXPECT_EQ(vm.last_error(), "instruction limit exceeded");

    // bulk work counts by size, so a short loop of big copies is stopped too
    TestVm bulk;
    sqx_setinstructionlimit(bulk.v, 1000);
    EXPECT_EQ(bulk.run("for (local i = 0; i < 3; i++) array(100000)"), SQ_ERROR);
    EXPECT_EQ(bulk.last_error(), "instruction limit exceeded");
}

// Every kind of work counts: each callback a built-in makes, bulk copying, and compiling.
// The data is made without a limit; each line alone must then stop under a small one.
TEST(ScriptApi, InstructionLimitCountsAllWork) {
    std::string long_source;
    for (int k = 0; k < 3000; ++k) long_source += "g <- " + std::to_string(k) + ";\n";
    std::string path = scratch_file("long.nut", long_source);
    const std::string lines[] = {
        "a.map(@(x) x)", "a.apply(@(x) x)", "a.filter(@(i, x) x)", "a.reduce(@(s, x) s)", "b.sort(@(x, y) x <=> y)",
        "a.resize(200000)", "array(200000, 0)", "compilestring(src)", "dofile(path)",
    };
    for (const std::string &line : lines) {
        TestVm vm;
        ASSERT_EQ(vm.run("::a <- array(10000, 1); ::b <- array(500, 0); ::src <- @\"" + long_source + "\"; ::path <- \"" +
                         path + "\"; ::ok <- " + line + "; print(\"ran \")"),
                  SQ_OK)
            << line << ": " << vm.last_error();
        sqx_setinstructionlimit(vm.v, 1000);
        EXPECT_EQ(vm.run(line), SQ_ERROR) << line;
        EXPECT_EQ(vm.last_error(), "instruction limit exceeded") << line;
    }
}

bool g_cancel = false;
int g_hook_calls = 0;

SQInteger cancel_hook(HSQUIRRELVM v) {
    ++g_hook_calls;
    if (g_cancel) return sq_throwerror(v, u"job cancelled");
    return SQ_OK;
}

// The host's stop: a hook checks a flag every so many ticks and ends the script with its own
// error, which no try/catch in the script can hold on to; the VM works normally afterwards.
TEST(ScriptApi, InstructionHookStopsAScript) {
    TestVm vm;
    sqx_setinstructionlimit(vm.v, 10000000);  // should the stop fail, the test fails instead of hanging
    sqx_setinstructionhook(vm.v, cancel_hook, 100);
    g_cancel = false;
    g_hook_calls = 0;
    ASSERT_EQ(vm.run("for (local i = 0; i < 10000; i++) {} print(\"done\")"), SQ_OK) << vm.last_error();
    EXPECT_EQ(vm.out, "done");
    EXPECT_GE(g_hook_calls, 99);
    EXPECT_LE(g_hook_calls, 101);

    g_cancel = true;
    const char *endless[] = {
        "while (true) { try { while (true) {} } catch (e) { print(\"caught \") } }",
        "function f() { try { f() } catch (e) { print(\"caught \") } } f()",
        "while (true) { try { array(100, 0).sort(@(a, b) 0) } catch (e) { print(\"caught \") } }",
    };
    for (const char *src : endless) {
        vm.out.clear();
        vm.err.clear();
        EXPECT_EQ(vm.run(src), SQ_ERROR) << src;
        EXPECT_EQ(vm.last_error(), "job cancelled") << src;
        EXPECT_EQ(vm.out, "") << src;
        EXPECT_EQ(vm.err.rfind("\nAN ERROR HAS OCCURED [job cancelled]\n", 0), 0u) << vm.err;
    }

    g_cancel = false;
    vm.out.clear();
    ASSERT_EQ(vm.run("try { throw \"mine\" } catch (e) { print(e) }"), SQ_OK) << vm.last_error();
    EXPECT_EQ(vm.out, "mine");

    // no hook: the same loop runs to its end
    sqx_setinstructionhook(vm.v, nullptr, 0);
    g_cancel = true;
    g_hook_calls = 0;
    EXPECT_EQ(vm.run("for (local i = 0; i < 10000; i++) {}"), SQ_OK);
    EXPECT_EQ(g_hook_calls, 0);
    g_cancel = false;
}

TEST(ScriptApi, CyclesAreFreedByClose) {
    // run under the sanitizers: the leak checker fails this if sq_close misses a cycle
    TestVm vm;
    ASSERT_EQ(vm.run("for (local i = 0; i < 100; i++) { local t = {}; t.self <- t; local a = [t]; t.a <- a; }\n"
                     "local f; f = function() { return f; }; ::keep <- f"),
              SQ_OK);
}

}  // namespace

namespace {

// The way the client's script host drives a job: natives bound in the root table, the
// script loaded with sqstd_dofile, then entry points called with (root, d, size, crc).
struct Job {
    int calls = 0;
    SQInteger last_len = 0;
};

SQInteger n_read(HSQUIRRELVM v) {
    SQInteger len = 0;
    if (sq_gettop(v) < 4) return sq_throwerror(v, u"argument number error");
    if (sq_gettype(v, 3) != OT_INTEGER || sq_gettype(v, 4) != OT_INTEGER) return sq_throwerror(v, u"argument type error");
    SQUserPointer d = nullptr;
    if (SQ_FAILED(sq_getuserpointer(v, 2, &d))) return sq_throwerror(v, u"1st argument must be d (userpointer)");
    sq_getinteger(v, 4, &len);
    auto *job = static_cast<Job *>(d);
    ++job->calls;
    job->last_len = len;
    return 0;
}

SQRESULT call_entry(HSQUIRRELVM v, const SQChar *name, Job *job, SQInteger a, SQInteger b) {
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    SQRESULT r = -1;
    if (SQ_SUCCEEDED(sq_get(v, -2))) {
        sq_pushroottable(v);
        sq_pushuserpointer(v, job);
        sq_pushinteger(v, a);
        sq_pushinteger(v, b);
        r = sq_call(v, 4, SQFalse, SQTrue);
    }
    sq_settop(v, top);
    return r;
}

TEST(ScriptApi, HostStyleJob) {
    TestVm vm;
    HSQUIRRELVM v = vm.v;
    set_global(v, u"cpu_read", n_read);
    sq_pushroottable(v);
    std::u16string path = u16(scratch_file("mapper.nut",
                                           "function cpu_dump(d, size, crc) {\n"
                                           "  for (local a = 0; a < size; a += 0x4000) cpu_read(d, 0x8000, 0x4000)\n"
                                           "}\n"
                                           "function ppu_dump(d, size, crc) { cpu_read(null, 0, size) }\n"));
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQFalse, SQTrue))) << vm.last_error();
    Job job;
    EXPECT_EQ(call_entry(v, u"cpu_dump", &job, 0x10000, 0), SQ_OK);
    EXPECT_EQ(job.calls, 4);
    EXPECT_EQ(job.last_len, 0x4000);
    EXPECT_EQ(sq_gettop(v), 1);

    EXPECT_EQ(call_entry(v, u"no_such_entry", &job, 1, 2), -1);
    EXPECT_EQ(vm.err, "");

    EXPECT_TRUE(SQ_FAILED(call_entry(v, u"ppu_dump", &job, 8, 0)));
    EXPECT_EQ(vm.err.rfind("\nAN ERROR HAS OCCURED [1st argument must be d (userpointer)]\n\nCALLSTACK\n"
                           "*FUNCTION [ppu_dump()] ",
                           0),
              0u)
        << vm.err;
    EXPECT_NE(vm.err.find("\nLOCALS\n[crc] 0\n[size] 8\n[d] USERPOINTER\n[this] TABLE\n"), std::string::npos) << vm.err;
    EXPECT_EQ(sq_gettop(v), 1);
    sq_pop(v, 1);
}

}  // namespace
