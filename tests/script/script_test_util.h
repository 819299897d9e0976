// A VM wired to capture everything it prints, for the script tests.
#pragma once

#include "squirrel.h"
#include "sqstd.h"

#include <string>

std::u16string u16(const std::string &s);
std::string u8(const std::u16string &s);

struct TestVm {
    HSQUIRRELVM v;
    std::string out, err;  // print() output and error-function output, as UTF-8

    TestVm();
    ~TestVm();
    TestVm(const TestVm &) = delete;
    TestVm &operator=(const TestVm &) = delete;

    // Compiles and runs src with the root table as `this`; returns the sq_call result.
    SQRESULT run(const std::string &src, const std::string &name = "test.nut");
    std::string last_error();  // string form of sq_getlasterror
};

// A small script with the output it prints and the error it ends in.
struct Case {
    const char *name;
    const char *src;
    const char *out;    // expected print() output
    const char *error;  // expected last error, or nullptr when the script must succeed
};

// Runs c in a fresh VM and checks its output and its result.
void check_case(const Case &c);

// Writes text to a file in the test's scratch directory and returns its path.
std::string scratch_file(const std::string &name, const std::string &text);
