// The sq_* C API: VM lifetime, the value stack, slots, calls and compilation.
#include "sqcore.h"
#include "sqstd.h"

#include <cmath>
#include <new>

using namespace sq;

namespace {

size_t u16len(const SQChar *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void std_compiler_error(HSQUIRRELVM v, const SQChar *desc, const SQChar *source, SQInteger line,
                        SQInteger column) {
    if (v->errorfn) v->errorfn(v, u"%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

}  // namespace

namespace sq {

// Compiles source into a closure. On failure sets last_error to the bare message, reports
// through the compiler handler when asked, and throws ScriptError.
Value compile_value(SQVM *v, std::u16string_view src, std::u16string_view name, bool print_error) {
    try {
        Proto *p = compile(v, src, name);
        Value pv(p);
        auto *c = new Closure(v, p);
        Value cv(c);
        v->account(c, sizeof(Closure));
        return cv;
    } catch (CompileError &e) {
        v->last_error = Value(new_string(v, e.msg));
        if (print_error && v->compiler_error) {
            std::u16string n(name);
            v->compiler_error(v, e.msg.c_str(), n.c_str(), e.line, e.col);
        }
        throw ScriptError{};
    }
}

}  // namespace sq

extern "C" {

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
    auto *v = new SQVM();
    v->stack.resize(size_t(std::max<SQInteger>(initialstacksize, 64)));
    v->oom_error = Value(new_string(v, u"out of memory"));
    v->root = Value(new_table(v));
    v->consts = Value(new_table(v));
    static const char *const names[] = {"null", "integer", "float", "bool", "userdata", "string", "table",
                                        "array", "function", "function", "function", "function", "file",
                                        "blob", "class", "instance", "generator", "thread", "weakref"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i) v->type_names[i] = Value(new_string(v, names[i]));
    init_delegates(v);
    init_object_delegates(v);
    register_base_lib(v);
    register_thread_lib(v);
    seal_delegates(v);
    return v;
}

void sq_close(HSQUIRRELVM v) {
    if (!v) return;
    v->closing = true;
    for (auto &x : v->stack) { x.t = VT::Null; x.o = nullptr; }
    auto forget = [](Value &x) { x.t = VT::Null; x.o = nullptr; };
    forget(v->root);
    forget(v->consts);
    forget(v->last_error);
    forget(v->oom_error);
    forget(v->limit_error);
    forget(v->suspend_value);
    forget(v->ctor_name);
    for (auto &d : v->deleg) forget(d);
    for (auto &d : v->type_names) forget(d);
    for (auto &d : v->meta_names) forget(d);
    for (auto &f : v->frames) forget(f.hold);
    v->open_outers = nullptr;
    free_all_objects(v);
    delete v;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->foreign = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->foreign; }

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
    v->printfn = printfunc;
    v->errorfn = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->printfn; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->errorfn; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->compiler_error = f; }

SQInteger sq_gettop(HSQUIRRELVM v) { return SQInteger(v->top - v->api_base); }

void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    if (newtop < 0) newtop = 0;
    uint32_t want = v->api_base + uint32_t(newtop);
    if (want > v->top) {
        guarded(v, [&] {
            v->ensure_stack(want);
            while (v->top < want) v->stack[v->top++].set_null();
            return SQ_OK;
        });
        return;
    }
    while (v->top > want) v->stack[--v->top].set_null();
}

void sq_pop(HSQUIRRELVM v, SQInteger n) {
    SQInteger t = sq_gettop(v);
    sq_settop(v, n > t ? 0 : t - n);
}
void sq_poptop(HSQUIRRELVM v) { sq_pop(v, 1); }

void sq_push(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx)) return;
    guarded(v, [&] {
        Value x = v->at(idx);
        v->push(x);
        return SQ_OK;
    });
}

void sq_remove(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx)) return;
    uint32_t i = idx > 0 ? v->api_base + uint32_t(idx) - 1 : v->top - (0u - uint32_t(idx));
    for (; i + 1 < v->top; ++i) v->stack[i] = std::move(v->stack[i + 1]);
    v->stack[--v->top].set_null();
}

static void push_guarded(HSQUIRRELVM v, Value x) {
    guarded(v, [&] {
        v->push(x);
        return SQ_OK;
    });
}

void sq_pushroottable(HSQUIRRELVM v) { push_guarded(v, v->root); }
void sq_pushconsttable(HSQUIRRELVM v) { push_guarded(v, v->consts); }

void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len) {
    guarded(v, [&] {
        if (!s) {
            v->push(Value());
            return SQ_OK;
        }
        size_t n = len < 0 ? u16len(s) : size_t(len);
        v->push(Value(new_string(v, std::u16string_view(s, n))));
        return SQ_OK;
    });
}

void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { push_guarded(v, Value::integer(n)); }
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { push_guarded(v, Value::number(f)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { push_guarded(v, Value::boolean(b != 0)); }
void sq_pushnull(HSQUIRRELVM v) { push_guarded(v, Value()); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { push_guarded(v, Value::userptr(p)); }

void sq_newtable(HSQUIRRELVM v) {
    guarded(v, [&] {
        v->push(Value(new_table(v)));
        return SQ_OK;
    });
}

void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    guarded(v, [&] {
        v->push(Value(new_array(v, size_t(std::max<SQInteger>(size, 0)))));
        return SQ_OK;
    });
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx) || sq_gettop(v) < 1) return SQ_ERROR;
    Value a = v->at(idx);
    if (a.t != VT::Array) return sq_throwerror(v, u"the object is not an array");
    return guarded(v, [&] {
        array_push(v, a.arr(), v->at(-1));
        sq_pop(v, 1);
        return SQ_OK;
    });
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    guarded(v, [&] {
        Native *n = new_native(v, func, nullptr);
        Value nv(n);
        uint32_t avail = v->top - v->api_base;
        if (nfreevars > avail) nfreevars = avail;
        for (uint32_t k = 0; k < nfreevars; ++k) n->free.push_back(v->stack[v->top - 1 - k]);
        sq_pop(v, SQInteger(nfreevars));
        v->push(nv);
        return SQ_OK;
    });
}

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx)) return OT_NULL;
    return api_type(v->at(idx).t);
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i) {
    if (!v->valid_index(idx)) return SQ_ERROR;
    const Value &x = v->at(idx);
    if (x.t == VT::Int) *i = x.i;
    else if (x.t == VT::Float) *i = float_to_int(x.f);
    else return SQ_ERROR;
    return SQ_OK;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f) {
    if (!v->valid_index(idx)) return SQ_ERROR;
    const Value &x = v->at(idx);
    if (!x.is_num()) return SQ_ERROR;
    *f = x.as_float();
    return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b) {
    if (!v->valid_index(idx)) return SQ_ERROR;
    const Value &x = v->at(idx);
    if (x.t != VT::Bool) return SQ_ERROR;
    *b = x.b ? SQTrue : SQFalse;
    return SQ_OK;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c) {
    if (!v->valid_index(idx)) return SQ_ERROR;
    const Value &x = v->at(idx);
    if (x.t != VT::String) return SQ_ERROR;
    *c = x.str()->data;
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p) {
    if (!v->valid_index(idx)) return SQ_ERROR;
    const Value &x = v->at(idx);
    if (x.t != VT::UserPtr) return SQ_ERROR;
    *p = x.p;
    return SQ_OK;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx)) return -1;
    const Value &x = v->at(idx);
    switch (x.t) {
    case VT::String: return SQInteger(x.str()->len);
    case VT::Array: return SQInteger(x.arr()->items.size());
    case VT::Table: return SQInteger(x.tab()->count);
    default: return -1;
    }
}

void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx)) return;
    guarded(v, [&] {
        Value s(new_string(v, text_of(v, v->at(idx))));
        v->push(s);
        return SQ_OK;
    });
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool) {
    if (!v->valid_index(idx) || sq_gettop(v) < 2) return SQ_ERROR;
    Value obj = v->at(idx);
    const Value &key = v->at(-2);
    if (key.is_null()) return sq_throwerror(v, u"null is not a valid key");
    if (obj.t != VT::Table) return sq_throwerror(v, u"the object is not a table");
    SQRESULT r = guarded(v, [&] {
        obj.tab()->set(v->at(-2), v->at(-1));
        return SQ_OK;
    });
    if (SQ_SUCCEEDED(r)) sq_pop(v, 2);
    return r;
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx) || sq_gettop(v) < 1) return SQ_ERROR;
    Value obj = v->at(idx);
    Value key = v->at(-1);
    sq_pop(v, 1);
    return guarded(v, [&] {
        Value out;
        if (!get_slot(v, obj, key, out)) missing_index(v, key);
        v->push(out);
        return SQ_OK;
    });
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    if (!v->valid_index(idx) || sq_gettop(v) < 2) return SQ_ERROR;
    Value obj = v->at(idx);
    Value key = v->at(-2), val = v->at(-1);
    sq_pop(v, 2);
    return guarded(v, [&] {
        set_slot(v, obj, key, val);
        return SQ_OK;
    });
}

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    if (params < 0 || sq_gettop(v) < params + 1) return sq_throwerror(v, u"not enough values on the stack");
    uint32_t base = v->top - uint32_t(params);
    Value fn = v->stack[base - 1];
    Value result;
    bool ok = v->call(fn, base, uint32_t(params), &result, raiseerror != 0);  // never throws
    while (v->top > base) v->stack[--v->top].set_null();
    if (!ok) return SQ_ERROR;
    if (retval) push_guarded(v, result);
    return SQ_OK;
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                          SQBool raiseerror) {
    std::u16string_view src(s, size_t(std::max<SQInteger>(size, 0)));
    std::u16string_view name = sourcename ? std::u16string_view(sourcename) : std::u16string_view(u"unnamedbuffer");
    return guarded(v, [&] {
        Value c = compile_value(v, src, name, raiseerror != 0);
        v->push(c);
        return SQ_OK;
    });
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err) {
    guarded(v, [&] {
        v->last_error = Value(new_string(v, std::u16string_view(err, u16len(err))));
        return SQ_OK;
    });
    return SQ_ERROR;
}

void sq_getlasterror(HSQUIRRELVM v) { push_guarded(v, v->last_error); }
void sq_reseterror(HSQUIRRELVM v) { v->last_error.set_null(); }

void sqx_setinstructionlimit(HSQUIRRELVM v, uint64_t limit) {
    v->instr_limit = 0;
    v->ticking = false;
    if (v->limit_error.is_null()) v->limit_error = Value(new_string(v, u"instruction limit exceeded"));
    v->instr_limit = limit;
    v->instr_count = 0;
    v->bulk_units = 0;
    v->hook_due = v->hook_interval;
    v->reset_ticks();
}

void sqx_setinstructionhook(HSQUIRRELVM v, SQXINSTRUCTIONHOOK hook, SQInteger interval) {
    v->instr_count += uint64_t(v->ticks_set - v->ticks_left);  // ticks so far, before the plan changes
    v->ticks_set = v->ticks_left;
    v->hook = interval > 0 ? hook : nullptr;
    v->hook_interval = v->hook ? uint64_t(interval) : 0;
    v->hook_due = v->instr_count + v->hook_interval;
    v->reset_ticks();
}

SQInteger sqx_vsprintf(SQChar *buf, SQInteger bufsize, const SQChar *fmt, va_list args) {
    if (bufsize <= 0) return 0;
    SQInteger n = 0;
    auto put = [&](char16_t c) {
        if (n < bufsize - 1) buf[n++] = c;
    };
    // once the buffer is full nothing more can show: a long string argument costs no more
    for (const SQChar *p = fmt; *p && n < bufsize - 1; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            put('%');
            continue;
        }
        std::string spec = "%";
        while (*p && std::strchr("-+ #0123456789.", char(*p & 0x7F)) && *p < 128) spec.push_back(char(*p++));
        if (*p == 's') {
            const SQChar *s = va_arg(args, const SQChar *);
            if (!s) s = u"(null)";
            while (*s && n < bufsize - 1) put(*s++);
        } else if (*p == 'd' || *p == 'i' || *p == 'x' || *p == 'X' || *p == 'u' || *p == 'c') {
            int x = va_arg(args, int);
            char tmp[64];
            spec.push_back(char(*p));
            std::snprintf(tmp, sizeof tmp, spec.c_str(), x);
            for (char *c = tmp; *c; ++c) put(char16_t(uint8_t(*c)));
        } else if (*p == 'g' || *p == 'f' || *p == 'e' || *p == 'G' || *p == 'E') {
            double x = va_arg(args, double);
            CNumericLocale c;
            char tmp[512];
            spec.push_back(char(*p));
            std::snprintf(tmp, sizeof tmp, spec.c_str(), x);
            for (char *c = tmp; *c; ++c) put(char16_t(uint8_t(*c)));
        } else if (!*p) {
            break;
        }
    }
    buf[n] = 0;
    return n;
}

}  // extern "C"

// ------------------------------------------------------------------ helpers for natives

namespace sq {

SQInteger argc(SQVM *v) { return sq_gettop(v); }
Value &arg(SQVM *v, SQInteger i) { return v->stack[v->api_base + uint32_t(i) - 1]; }

[[noreturn]] static void bad_arg(SQVM *v, SQInteger i, const char *expected) {
    v->raise(u"parameter " + ascii(std::to_string(i - 1).c_str()) + u" has an invalid type '" +
             ascii(type_name(arg(v, i))) + u"' ; expected: '" + ascii(expected) + u"'");
}

int32_t arg_int(SQVM *v, SQInteger i) {
    const Value &x = arg(v, i);
    if (x.t == VT::Int) return x.i;
    if (x.t == VT::Float) return float_to_int(x.f);
    bad_arg(v, i, "integer|float");
}

float arg_float(SQVM *v, SQInteger i) {
    const Value &x = arg(v, i);
    if (x.is_num()) return x.as_float();
    bad_arg(v, i, "integer|float");
}

String *arg_str(SQVM *v, SQInteger i) {
    const Value &x = arg(v, i);
    if (x.t == VT::String) return x.str();
    bad_arg(v, i, "string");
}

SQInteger ret(SQVM *v, const Value &val) {
    v->push(val);
    return 1;
}

}  // namespace sq

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
    v->std_handlers = true;
    v->compiler_error = std_compiler_error;
}
