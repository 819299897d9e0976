// The io library: dofile/loadfile for scripts and hosts, and the `file` object with the
// minimal blob it reads into and writes from.
#include "sqcore.h"
#include "sqstd.h"

#include <cstring>

namespace sq {

// Reads a source file: UTF-8 (BOM optional) or UTF-16 with a BOM. Bytecode files are
// recognised so that they can be refused with a clear error.
bool read_source_file(std::u16string_view path, std::u16string &out, bool &bytecode) {
    bytecode = false;
    FILE *f = std::fopen(to_utf8(path).c_str(), "rb");
    if (!f) return false;
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.append(buf, n);
        if (bytes.size() > size_t(kMaxStringLength) * 2) break;
    }
    // A directory opens like a file and then fails to read: that is no script.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    auto b = [&](size_t i) { return uint8_t(bytes[i]); };
    if (bytes.size() >= 2 && b(0) == 0xFA && b(1) == 0xFA) {
        bytecode = true;
        return true;
    }
    if (bytes.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) {
        bool le = b(0) == 0xFF;
        out.clear();
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(char16_t(le ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1)));
        return true;
    }
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) bytes.erase(0, 3);
    out = from_utf8(bytes);
    return true;
}

namespace {

Value load_file(SQVM *v, std::u16string_view path, bool print_error) {
    std::u16string src;
    bool bytecode;
    if (!read_source_file(path, src, bytecode)) v->raise(u"cannot open the file");
    if (bytecode) v->raise(u"bytecode files are not supported");
    return compile_value(v, src, path, print_error);
}

SQInteger io_loadfile(HSQUIRRELVM v) {
    if (argc(v) > 3) v->raise(u"wrong number of parameters");
    bool raise = argc(v) == 3 && truthy(arg(v, 3));
    return ret(v, load_file(v, arg_str(v, 2)->view(), raise));
}

SQInteger io_dofile(HSQUIRRELVM v) {
    if (argc(v) > 3) v->raise(u"wrong number of parameters");
    bool raise = argc(v) == 3 && truthy(arg(v, 3));
    Value fn = load_file(v, arg_str(v, 2)->view(), raise);
    Value self = arg(v, 1);
    return ret(v, v->call_or_throw(fn, &self, 1));
}

// ------------------------------------------------------------------ file objects

File *self_file(SQVM *v) {
    const Value &t = arg(v, 1);
    if (t.t != VT::File) v->raise(u"invalid type tag");
    auto *f = static_cast<File *>(t.o);
    if (!f->fp) v->raise(u"the stream is invalid");
    return f;
}

bool valid_mode(std::u16string_view m) {
    if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) return false;
    bool plus = false, bin = false;
    for (size_t i = 1; i < m.size(); ++i) {
        if (m[i] == '+' && !plus) plus = true;
        else if (m[i] == 'b' && !bin) bin = true;
        else return false;
    }
    return true;
}

SQInteger io_file(HSQUIRRELVM v) {
    std::u16string_view path = arg_str(v, 2)->view(), mode = arg_str(v, 3)->view();
    if (!valid_mode(mode)) v->raise(u"cannot open file");
    FILE *fp = std::fopen(to_utf8(path).c_str(), to_utf8(mode).c_str());
    if (!fp) v->raise(u"cannot open file");
    auto *f = new File(v);
    f->fp = fp;
    Value fv(f);
    v->account(f, sizeof(File));
    return ret(v, fv);
}

SQInteger file_close(HSQUIRRELVM v) {
    File *f = self_file(v);
    if (f->owns) std::fclose(f->fp);
    f->fp = nullptr;
    return 0;
}

SQInteger file_flush(HSQUIRRELVM v) {
    File *f = self_file(v);
    if (std::fflush(f->fp) != 0) v->raise(u"io error");
    return ret(v, Value::integer(1));
}

SQInteger file_tell(HSQUIRRELVM v) { return ret(v, Value::integer(int32_t(std::ftell(self_file(v)->fp)))); }

SQInteger file_len(HSQUIRRELVM v) {
    FILE *fp = self_file(v)->fp;
    long at = std::ftell(fp);
    std::fseek(fp, 0, SEEK_END);
    long n = std::ftell(fp);
    std::fseek(fp, at, SEEK_SET);
    return ret(v, Value::integer(int32_t(n)));
}

SQInteger file_eos(HSQUIRRELVM v) {
    FILE *fp = self_file(v)->fp;
    int c = std::fgetc(fp);
    if (c == EOF) return ret(v, Value::integer(1));
    std::ungetc(c, fp);
    return 0;
}

SQInteger file_seek(HSQUIRRELVM v) {
    if (argc(v) < 2 || argc(v) > 3) v->raise(u"wrong number of parameters");
    FILE *fp = self_file(v)->fp;
    int32_t off = arg_int(v, 2);
    int origin = SEEK_SET;
    if (argc(v) == 3) {
        switch (arg_int(v, 3)) {
        case 'b': origin = SEEK_SET; break;
        case 'c': origin = SEEK_CUR; break;
        case 'e': origin = SEEK_END; break;
        default: v->raise(u"invalid origin");
        }
    }
    if (std::fseek(fp, off, origin) != 0) v->raise(u"io error");
    return 0;
}

size_t number_size(SQVM *v, int32_t t) {
    switch (t) {
    case 'c': case 'b': return 1;
    case 's': case 'w': return 2;
    case 'i': case 'l': case 'f': return 4;
    case 'd': return 8;
    default: v->raise(u"invalid format");
    }
}

SQInteger file_readn(HSQUIRRELVM v) {
    FILE *fp = self_file(v)->fp;
    int32_t t = arg_int(v, 2);
    uint8_t b[8];
    size_t n = number_size(v, t);
    if (std::fread(b, 1, n, fp) != n) v->raise(u"io error");
    switch (t) {
    case 'c': return ret(v, Value::integer(int8_t(b[0])));
    case 'b': return ret(v, Value::integer(b[0]));
    case 's': { int16_t x; std::memcpy(&x, b, 2); return ret(v, Value::integer(x)); }
    case 'w': { uint16_t x; std::memcpy(&x, b, 2); return ret(v, Value::integer(x)); }
    case 'f': { float x; std::memcpy(&x, b, 4); return ret(v, Value::number(x)); }
    case 'd': { double x; std::memcpy(&x, b, 8); return ret(v, Value::number(narrow_float(x))); }
    default: { int32_t x; std::memcpy(&x, b, 4); return ret(v, Value::integer(x)); }
    }
}

SQInteger file_writen(HSQUIRRELVM v) {
    FILE *fp = self_file(v)->fp;
    int32_t t = arg_int(v, 3);
    size_t n = number_size(v, t);
    uint8_t b[8];
    const Value &x = arg(v, 2);
    if (!x.is_num()) v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(x)) + u"' ; expected: 'integer|float'");
    uint32_t u = x.t == VT::Int ? uint32_t(x.i) : uint32_t(arg_int(v, 2));
    switch (t) {
    case 'f': { float f = x.as_float(); std::memcpy(b, &f, 4); break; }
    case 'd': { double d = double(x.as_float()); std::memcpy(b, &d, 8); break; }
    default: std::memcpy(b, &u, 4); break;  // little-endian machine: low bytes first
    }
    if (std::fwrite(b, 1, n, fp) != n) v->raise(u"io error");
    return 0;
}

SQInteger file_readblob(HSQUIRRELVM v) {
    FILE *fp = self_file(v)->fp;
    int32_t n = arg_int(v, 2);
    if (n <= 0) v->raise(u"invalid size");
    if (uint32_t(n) > kMaxArrayLength * 4u) v->raise(u"blob too big");
    auto *b = new Blob(v);
    Value bv(b);
    v->account(b, sizeof(Blob) + size_t(n));
    b->bytes.resize(size_t(n));
    size_t got = std::fread(b->bytes.data(), 1, size_t(n), fp);
    if (got == 0 && n > 0) v->raise(u"io error");
    b->bytes.resize(got);
    return ret(v, bv);
}

SQInteger file_writeblob(HSQUIRRELVM v) {
    FILE *fp = self_file(v)->fp;
    const Value &x = arg(v, 2);
    if (x.t != VT::Blob) v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(x)) + u"' ; expected: 'blob'");
    auto *b = static_cast<Blob *>(x.o);
    if (!b->bytes.empty() && std::fwrite(b->bytes.data(), 1, b->bytes.size(), fp) != b->bytes.size())
        v->raise(u"io error");
    return 0;
}

SQInteger blob_len(HSQUIRRELVM v) {
    const Value &t = arg(v, 1);
    return ret(v, Value::integer(int32_t(static_cast<Blob *>(t.o)->bytes.size())));
}

Value std_file(SQVM *v, FILE *fp) {
    auto *f = new File(v);
    f->fp = fp;
    f->owns = false;
    Value fv(f);
    v->account(f, sizeof(File));
    return fv;
}

}  // namespace

void register_io_lib(SQVM *v, Table *t) {
    register_native(v, t, "dofile", io_dofile, -2);
    register_native(v, t, "loadfile", io_loadfile, -2);
    register_native(v, t, "file", io_file, 3);
    t->set(Value(new_string(v, "stdin")), std_file(v, stdin));
    t->set(Value(new_string(v, "stdout")), std_file(v, stdout));
    t->set(Value(new_string(v, "stderr")), std_file(v, stderr));
    if (v->deleg[size_t(VT::File)].is_null()) {
        Table *d = new_table(v);
        v->deleg[size_t(VT::File)] = Value(d);
        register_native(v, d, "close", file_close, 1);
        register_native(v, d, "flush", file_flush, 1);
        register_native(v, d, "tell", file_tell, 1);
        register_native(v, d, "len", file_len, 1);
        register_native(v, d, "eos", file_eos, 1);
        register_native(v, d, "seek", file_seek, -2);
        register_native(v, d, "readn", file_readn, 2);
        register_native(v, d, "writen", file_writen, 3);
        register_native(v, d, "readblob", file_readblob, 2);
        register_native(v, d, "writeblob", file_writeblob, 2);
        Table *bd = new_table(v);
        v->deleg[size_t(VT::Blob)] = Value(bd);
        register_native(v, bd, "len", blob_len, 1);
        seal_delegates(v);
    }
}

}  // namespace sq

using namespace sq;

extern "C" {

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
    if (sq_gettop(v) < 1 || v->at(-1).t != VT::Table) return SQ_ERROR;
    return guarded(v, [&] {
        register_io_lib(v, v->at(-1).tab());
        return SQ_OK;
    });
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror) {
    return guarded(v, [&] {
        std::u16string name(filename);
        std::u16string src;
        bool bytecode;
        if (!read_source_file(name, src, bytecode)) return sq_throwerror(v, u"cannot open the file");
        if (bytecode) return sq_throwerror(v, u"bytecode files are not supported");
        Value c = compile_value(v, src, name, printerror != 0);
        v->push(c);
        return SQ_OK;
    });
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror) {
    if (sq_gettop(v) < 1) return sq_throwerror(v, u"dofile needs `this` on the stack");
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
    sq_push(v, -2);
    // the runtime handler reports errors whatever printerror says, as the library does
    if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
        sq_pop(v, 1);
        return SQ_ERROR;
    }
    if (retval) sq_remove(v, -2);
    else sq_pop(v, 1);
    return 1;
}

}  // extern "C"
