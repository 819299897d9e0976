#include "script_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>

std::u16string u16(const std::string &s) {
    std::u16string r;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            r.push_back(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            r.push_back(char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F)));
            ++i;
        } else if (i + 2 < s.size()) {
            r.push_back(char16_t(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
            i += 2;
        }
    }
    return r;
}

std::string u8(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) {
        if (c < 0x80) {
            r.push_back(char(c));
        } else if (c < 0x800) {
            r.push_back(char(0xC0 | (c >> 6)));
            r.push_back(char(0x80 | (c & 0x3F)));
        } else {
            r.push_back(char(0xE0 | (c >> 12)));
            r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return r;
}

static void capture(std::string TestVm::*which, HSQUIRRELVM v, const SQChar *fmt, va_list ap) {
    SQChar buf[8192];
    sqx_vsprintf(buf, 8192, fmt, ap);
    static_cast<TestVm *>(sq_getforeignptr(v))->*which += u8(buf);
}

static void on_print(HSQUIRRELVM v, const SQChar *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    capture(&TestVm::out, v, fmt, ap);
    va_end(ap);
}

static void on_error(HSQUIRRELVM v, const SQChar *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    capture(&TestVm::err, v, fmt, ap);
    va_end(ap);
}

TestVm::TestVm() : v(sq_open(1024)) {
    sq_setforeignptr(v, this);
    sq_setprintfunc(v, on_print, on_error);
    sq_pushroottable(v);
    sqstd_register_iolib(v);
    sqstd_register_stringlib(v);
    sqstd_register_mathlib(v);
    sqstd_seterrorhandlers(v);
    sq_pop(v, 1);
}

TestVm::~TestVm() { sq_close(v); }

SQRESULT TestVm::run(const std::string &src, const std::string &name) {
    std::u16string s = u16(src), n = u16(name);
    if (SQ_FAILED(sq_compilebuffer(v, s.c_str(), SQInteger(s.size()), n.c_str(), SQTrue))) return SQ_ERROR;
    sq_pushroottable(v);
    SQRESULT r = sq_call(v, 1, SQFalse, SQTrue);
    sq_pop(v, 1);
    return r;
}

std::string TestVm::last_error() {
    sq_getlasterror(v);
    sq_tostring(v, -1);
    const SQChar *s = u"";
    sq_getstring(v, -1, &s);
    std::string r = u8(s);
    sq_pop(v, 2);
    return r;
}

std::string scratch_file(const std::string &name, const std::string &text) {
    std::string path = std::string(SCRIPT_TEST_TMP) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

void check_case(const Case &c) {
    TestVm vm;
    SQRESULT r = vm.run(c.src);
    EXPECT_EQ(vm.out, c.out);
    if (c.error) {
        EXPECT_TRUE(SQ_FAILED(r));
        EXPECT_EQ(vm.last_error(), c.error);
    } else {
        EXPECT_TRUE(SQ_SUCCEEDED(r)) << vm.last_error() << "\n" << vm.err;
    }
}
