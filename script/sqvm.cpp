// The interpreter: calls and frames, operators, slot access, exceptions and the
// standard runtime-error dump.
#include "sqcore.h"
#include "sqopcodes.h"

#include <algorithm>
#include <cmath>
#include <new>

using namespace sq;

// ------------------------------------------------------------------ errors and memory

void SQVM::raise(const std::u16string &msg) {
    last_error = Value(new_string(this, msg));
    throw ScriptError{};
}

void SQVM::raise_value(const Value &v) {
    last_error = v;
    throw ScriptError{};
}

// Called before an object grows (or right after a new one is built) with its new size.
void SQVM::account(Object *o, size_t now) {
    size_t old = o->accounted;
    heap = heap + now - old;
    o->accounted = now;
    if (heap > kMaxHeapBytes && !closing && oom_error.t == VT::String) {
        heap = heap - now + old;
        o->accounted = old;
        if (o->rc == 0) {  // just built and not yet owned by anything: free it here
            ++o->rc;
            release_object(o);
        }
        last_error = oom_error;
        throw ScriptError{};
    }
}

void SQVM::ensure_stack(uint32_t need) {
    if (need <= stack.size()) {
        if (need > stack_used) stack_used = need;
        return;
    }
    if (need > kMaxStackSlots) raise(u"stack overflow");
    size_t n = std::max<size_t>(need + 64, stack.size() * 2);
    if (n > kMaxStackSlots) n = kMaxStackSlots;
    if (thread) account(thread, thread_bytes(n, frames.capacity()));  // a thread's stack is part of the heap
    stack.resize(n);
    for (Outer *o = open_outers; o; o = o->next_open) o->valp = &stack[o->idx];
    stack_used = need;
}

void SQVM::swap_state(ExecState &s) {
    std::swap(stack, s.stack);
    std::swap(top, s.top);
    std::swap(stack_used, s.stack_used);
    std::swap(api_base, s.api_base);
    std::swap(frames, s.frames);
    std::swap(traps, s.traps);
    std::swap(open_outers, s.open_outers);
}

uint32_t SQVM::scratch_top() const {
    if (frames.empty() || !frames.back().cl) return top;
    const Frame &f = frames.back();
    return std::max(top, f.base + f.cl->proto->maxstack + 1);
}

void SQVM::clear_stack(uint32_t from, uint32_t keep) {
    uint32_t end = std::min<uint32_t>(stack_used, uint32_t(stack.size()));
    for (uint32_t k = from; k < end; ++k) stack[k].set_null();
    stack_used = std::max(std::min(stack_used, from), keep);
}

Value &SQVM::at(SQInteger idx) {
    if (idx > 0) return stack[api_base + uint32_t(idx) - 1];
    return stack[top - (0u - uint32_t(idx))];
}

bool SQVM::valid_index(SQInteger idx) const {
    if (idx > 0) return api_base + uint32_t(idx) - 1 < top;
    if (idx < 0) return uint32_t(-int64_t(idx)) <= top - api_base;
    return false;
}

// Plans the next check: the tick past the limit, or the tick the hook is due at.
void SQVM::reset_ticks() {
    ticking = instr_limit != 0 || hook != nullptr;
    int64_t n = INT64_MAX / 4;
    if (instr_limit) n = instr_count < instr_limit ? std::min<int64_t>(n, int64_t(instr_limit - instr_count)) : 0;
    if (hook) n = instr_count + 1 < hook_due ? std::min<int64_t>(n, int64_t(hook_due - instr_count - 1)) : 0;
    ticks_set = ticks_left = n;
}

void SQVM::on_ticks(bool at_instruction) {
    instr_count += uint64_t(ticks_set - ticks_left);
    bool call_hook = hook && instr_count >= hook_due && at_instruction;
    if (call_hook) hook_due = instr_count + hook_interval;
    reset_ticks();
    // the error text was made in advance: making it now would count again
    if (instr_limit && instr_count > instr_limit) raise_value(limit_error);
    if (!call_hook) return;
    ticking = false;  // what the hook does (sq_throwerror) is not counted
    SQInteger r = hook(this);
    reset_ticks();
    if (r < 0) {
        aborting = true;
        throw ScriptError{};
    }
}

namespace sq {

[[noreturn]] void missing_index(SQVM *v, const Value &key) {
    v->raise(u"the index '" + key_text(key) + u"' does not exist");
}

// ------------------------------------------------------------------ operators

bool values_equal(const Value &a, const Value &b) {
    if (a.t == b.t) return raw_equal(a, b);
    if (a.is_num() && b.is_num()) return a.as_float() == b.as_float();
    return false;
}

static std::u16string cmp_operand(const Value &v) {
    if (v.t == VT::Int || v.t == VT::Float || v.t == VT::String) return to_text(v);
    return ascii(type_name(v));
}

int compare(SQVM *v, const Value &a, const Value &b) {
    if (a.t == VT::Int && b.t == VT::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.is_num() && b.is_num()) {
        float x = a.as_float(), y = b.as_float();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.t == VT::Null || b.t == VT::Null) {
        if (a.t == b.t) return 0;
        return a.t == VT::Null ? -1 : 1;
    }
    if (a.t == b.t) {
        if (a.t == VT::Instance || a.t == VT::Table) {
            if (const Value *m = find_meta(v, a, MT_CMP)) {
                Value self = a, other = b;
                Value r = call_meta(v, *m, self, &other, 1);
                if (r.t != VT::Int) v->raise(u"_cmp must return an integer");
                return r.i;
            }
        }
        switch (a.t) {
        case VT::String: {
            int c = a.str()->view().compare(b.str()->view());
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        case VT::Bool: return int(a.b) - int(b.b);
        case VT::UserPtr: return a.p < b.p ? -1 : a.p > b.p ? 1 : 0;
        default:
            if (is_ref(a.t)) return a.o < b.o ? -1 : a.o > b.o ? 1 : 0;
            break;
        }
    }
    v->raise(u"comparison between '" + cmp_operand(a) + u"' and '" + cmp_operand(b) + u"'");
}

static bool compare_op(SQVM *v, uint8_t c, const Value &a, const Value &b) {
    switch (c) {
    case CMP_EQ: return values_equal(a, b);
    case CMP_NE: return !values_equal(a, b);
    case CMP_LT: return compare(v, a, b) < 0;
    case CMP_LE: return compare(v, a, b) <= 0;
    case CMP_GT: return compare(v, a, b) > 0;
    default: return compare(v, a, b) >= 0;
    }
}

[[noreturn]] static void arith_error(SQVM *v, char op, const Value &a, const Value &b) {
    std::u16string m = u"arith op ";
    m.push_back(char16_t(op));
    v->raise(m + u" on between '" + ascii(type_name(a)) + u"' and '" + ascii(type_name(b)) + u"'");
}

static int32_t int_arith(SQVM *v, char op, int32_t x, int32_t y) {
    uint32_t a = uint32_t(x), b = uint32_t(y);
    switch (op) {
    case '+': return int32_t(a + b);
    case '-': return int32_t(a - b);
    case '*': return int32_t(a * b);
    case '/':
        if (y == 0) v->raise(u"division by zero");
        if (y == -1) return int32_t(0u - a);  // INT_MIN / -1 wraps to INT_MIN
        return x / y;
    default:  // '%': the reference yields the dividend for a zero divisor
        if (y == 0) return x;
        if (y == -1) return 0;
        return x % y;
    }
}

Value arith(SQVM *v, char op, const Value &a, const Value &b) {
    if (a.t == VT::Int && b.t == VT::Int) return Value::integer(int_arith(v, op, a.i, b.i));
    if (a.is_num() && b.is_num()) {
        float x = a.as_float(), y = b.as_float();
        switch (op) {
        case '+': return Value::number(x + y);
        case '-': return Value::number(x - y);
        case '*': return Value::number(x * y);
        case '/': return Value::number(x / y);
        default: return Value::number(std::fmod(x, y));
        }
    }
    if (op == '+' && (a.t == VT::String || b.t == VT::String)) {
        if (a.t == VT::String && b.t == VT::String) return Value(concat(v, a.str()->view(), b.str()->view()));
        // the other side may be an instance whose _tostring runs: keep the string alive
        if (a.t == VT::String) {
            Value keep = a;
            return Value(concat(v, keep.str()->view(), text_of(v, b)));
        }
        Value keep = b;
        std::u16string t = text_of(v, a);
        return Value(concat(v, t, keep.str()->view()));
    }
    // only the left operand's metamethod is consulted
    if (a.t == VT::Instance || a.t == VT::Table) {
        Meta m = op == '+' ? MT_ADD : op == '-' ? MT_SUB : op == '*' ? MT_MUL : op == '/' ? MT_DIV : MT_MODULO;
        if (const Value *fn = find_meta(v, a, m)) {
            Value self = a, other = b;
            return call_meta(v, *fn, self, &other, 1);
        }
    }
    arith_error(v, op, a, b);
}

Value negate(SQVM *v, const Value &a) {
    if (a.t == VT::Int) return Value::integer(int32_t(0u - uint32_t(a.i)));
    if (a.t == VT::Float) return Value::number(-a.f);
    if (a.t == VT::Instance || a.t == VT::Table) {
        if (const Value *fn = find_meta(v, a, MT_UNM)) {
            Value self = a;
            return call_meta(v, *fn, self, nullptr, 0);
        }
    }
    v->raise(u"attempt to negate a " + ascii(type_name(a)));
}

static int32_t bitwise(SQVM *v, uint8_t op, const Value &a, const Value &b) {
    if (a.t != VT::Int || b.t != VT::Int)
        v->raise(u"bitwise op between '" + ascii(type_name(a)) + u"' and '" + ascii(type_name(b)) + u"'");
    uint32_t x = uint32_t(a.i), y = uint32_t(b.i);
    switch (op) {
    case OP_BAND: return int32_t(x & y);
    case OP_BOR: return int32_t(x | y);
    case OP_BXOR: return int32_t(x ^ y);
    case OP_SHL: return int32_t(x << (y & 31));
    case OP_SHR: {
        uint32_t s = y & 31;
        uint32_t r = x >> s;
        if ((x & 0x80000000u) && s) r |= ~(0xFFFFFFFFu >> s);  // sign-propagating
        return int32_t(r);
    }
    default: return int32_t(x >> (y & 31));
    }
}

// ------------------------------------------------------------------ slots

static bool array_index(const Value &key, const Array *a, size_t &out) {
    int64_t i;
    if (key.t == VT::Int) i = key.i;
    else if (key.t == VT::Float) i = float_to_int(key.f);
    else return false;
    if (i < 0 || uint64_t(i) >= a->items.size()) return false;
    out = size_t(i);
    return true;
}

bool delegate_get(SQVM *v, const Value &obj, const Value &key, Value &out) {
    const Value &d = v->deleg[size_t(obj.t)];
    if (d.t != VT::Table) return false;
    if (Value *r = d.tab()->find(key)) {
        out = *r;
        return true;
    }
    return false;
}

bool get_slot(SQVM *v, const Value &obj, const Value &key, Value &out) {
    switch (obj.t) {
    case VT::Table:
        if (!obj.tab()->delegate.is_null()) return table_get(v, obj, key, out);
        if (Value *r = obj.tab()->find(key)) {
            load_slot(out, *r);
            return true;
        }
        break;
    case VT::Class: return class_get(v, obj, key, out);
    case VT::Instance: return instance_get(v, obj, key, out);
    case VT::Array: {
        size_t i;
        if (array_index(key, obj.arr(), i)) {
            load_slot(out, obj.arr()->items[i]);
            return true;
        }
        if (key.t != VT::String) return false;
        break;
    }
    case VT::String: {
        if (key.t == VT::Int || key.t == VT::Float) {
            int64_t i = key.t == VT::Int ? key.i : float_to_int(key.f);
            String *s = obj.str();
            if (i < 0) i += s->len;
            if (i < 0 || i >= int64_t(s->len)) return false;
            out = Value::integer(s->data[i]);
            return true;
        }
        break;
    }
    case VT::Blob: {
        if (key.t == VT::Int) {
            auto *b = static_cast<Blob *>(obj.o);
            if (key.i < 0 || size_t(key.i) >= b->bytes.size()) return false;
            out = Value::integer(b->bytes[size_t(key.i)]);
            return true;
        }
        break;
    }
    case VT::Null: return false;
    default: break;
    }
    return delegate_get(v, obj, key, out);
}

void set_slot(SQVM *v, const Value &obj, const Value &key, const Value &val) {
    switch (obj.t) {
    case VT::Table:
    case VT::Instance: {
        Value k = key;  // a _set may move the stack under the references
        if (!try_set_slot(v, obj, k, val)) missing_index(v, k);
        return;
    }
    case VT::Array: {
        size_t i;
        if (array_index(key, obj.arr(), i)) {
            obj.arr()->items[i] = val;
            return;
        }
        if (key.is_num()) missing_index(v, key);
        v->raise(u"indexing array with " + ascii(type_name(key)));
    }
    case VT::Blob: {
        auto *b = static_cast<Blob *>(obj.o);
        if (key.t == VT::Int && key.i >= 0 && size_t(key.i) < b->bytes.size() && val.is_num()) {
            b->bytes[size_t(key.i)] = uint8_t(val.t == VT::Int ? val.i : float_to_int(val.f));
            return;
        }
        missing_index(v, key);
    }
    default: v->raise(u"trying to set '" + ascii(type_name(obj)) + u"'");
    }
}

bool try_set_slot(SQVM *v, const Value &obj, const Value &key, const Value &val) {
    if (obj.t == VT::Table) {
        if (Value *r = obj.tab()->find(key)) {
            *r = val;
            return true;
        }
        return !obj.tab()->delegate.is_null() && table_set(v, obj, key, val);
    }
    if (obj.t == VT::Instance) return instance_set(v, obj, key, val);
    set_slot(v, obj, key, val);
    return true;
}

void new_slot(SQVM *v, const Value &obj, const Value &key, const Value &val) {
    if (obj.t == VT::Table) {
        if (key.is_null()) v->raise(u"null cannot be used as index");
        Table *t = obj.tab();
        if (!t->delegate.is_null() && !t->find(key)) {
            if (const Value *m = find_meta(v, obj, MT_NEWSLOT)) {  // it decides; nothing is created
                Value self = obj, args[2] = {key, val};
                call_meta(v, *m, self, args, 2);
                return;
            }
        }
        t->set(key, val);
        return;
    }
    if (obj.t == VT::Class) return class_newslot(v, obj, key, val);
    if (obj.t == VT::Instance) {
        if (const Value *m = find_meta(v, obj, MT_NEWSLOT)) {
            Value self = obj, args[2] = {key, val};
            call_meta(v, *m, self, args, 2);
            return;
        }
        v->raise(u"class instances do not support the new slot operator");
    }
    v->raise(u"indexing " + ascii(type_name(obj)) + u" with " + ascii(type_name(key)));
}

}  // namespace sq

// ------------------------------------------------------------------ calls

Outer *SQVM::find_outer(uint32_t idx) {
    Outer **pp = &open_outers;
    while (*pp && (*pp)->idx > idx) pp = &(*pp)->next_open;
    if (*pp && (*pp)->idx == idx) return *pp;
    auto *o = new Outer(this);
    account(o, sizeof(Outer));
    o->idx = idx;
    o->valp = &stack[idx];
    o->next_open = *pp;
    ++o->rc;  // held by the open list
    *pp = o;
    return o;
}

void SQVM::close_outers(uint32_t level) {
    while (open_outers && open_outers->idx >= level) {
        Outer *o = open_outers;
        open_outers = o->next_open;
        o->close();
        o->next_open = nullptr;
        release_object(o);
    }
}

bool SQVM::setup_frame(Closure *cl, uint32_t base, uint32_t nargs, uint8_t flags) {
    Proto *p = cl->proto;
    if (frames.size() >= frame_limit) raise(u"stack overflow");
    if (p->varargs ? nargs < p->nparams : (nargs > p->nparams || nargs + p->ndefaults < p->nparams))
        raise(u"wrong number of parameters");
    ensure_stack(base + p->maxstack + 1);
    Value *R = &stack[base];
    if (nargs < p->nparams) {
        uint32_t first_default = p->nparams - p->ndefaults;
        for (uint32_t i = nargs; i < p->nparams; ++i) R[i] = cl->defaults[i - first_default];
    }
    if (p->varargs) {
        uint32_t extra = nargs - p->nparams;
        Array *a = new_array(this, extra);
        Value av(a);
        for (uint32_t i = 0; i < extra; ++i) a->items[i] = std::move(R[p->nparams + i]);
        R[p->nparams] = std::move(av);
    }
    if (cl->env.t != VT::Null && !(flags & FR_CTOR)) R[0] = weak_target(cl->env);  // bindenv
    if (p->generator) {
        stack[base] = new_generator(this, cl, base);
        return false;
    }
    frames.push_back(Frame{cl, nullptr, p->code.data(), base, 0, 0, flags, Value(cl)});
    return true;
}

void SQVM::pop_frame() {
    Frame &f = frames.back();
    if (f.cl) {
        if (open_outers && open_outers->idx >= f.base) close_outers(f.base);
        if (f.gen) f.gen->state = Generator::Dead;  // an error or a return ends it
    } else {
        api_base = f.saved_base;
        top = f.saved_top;
    }
    uint32_t depth = uint32_t(frames.size() - 1);
    while (!traps.empty() && traps.back().frame >= depth) traps.pop_back();
    frames.pop_back();
}

void SQVM::call_native(Native *n, uint32_t base, uint32_t nargs, Value &out) {
    if (frames.size() >= frame_limit) raise(u"stack overflow");
    if (n->nparams > 0 ? nargs != uint32_t(n->nparams) : (n->nparams < 0 && nargs < uint32_t(-n->nparams)))
        raise(u"wrong number of parameters");
    ensure_stack(base + nargs + uint32_t(n->free.size()) + 32);
    if (n->env.t != VT::Null && nargs > 0) stack[base] = weak_target(n->env);  // bindenv
    if (n->this_types && (nargs == 0 || !((n->this_types >> unsigned(stack[base].t)) & 1u))) bad_this(this, n->this_types, nargs ? stack[base] : Value());
    frames.push_back(Frame{nullptr, n, nullptr, base, api_base, top, 0, Value()});
    api_base = base;
    top = base + nargs;
    for (const Value &fv : n->free) stack[top++] = fv;
    Value keep(n);
    SQInteger r;
    try {
        r = n->fn(this);
    } catch (...) {
        pop_frame();  // a native that fails is gone from the call stack the error reports
        throw;
    }
    if (r < 0) {
        pop_frame();
        throw ScriptError{};  // last_error holds the error object
    }
    if (r > 0 && top > api_base) out = stack[top - 1];
    else out.set_null();
    // its arguments and whatever it pushed are dead: don't let stale slots pin them
    for (uint32_t k = base; k < top; ++k) stack[k].set_null();
    pop_frame();
}

// OP_CALLSPILL: the array after the register arguments becomes further arguments.
uint32_t SQVM::spread_args(uint32_t base, uint32_t nargs) {
    Value extra = std::move(stack[base + nargs]);
    size_t n = extra.arr()->items.size();
    ensure_stack(uint32_t(base + nargs + n + 1));
    charge(n);
    for (size_t k = 0; k < n; ++k) stack[base + nargs + k] = extra.arr()->items[k];
    return uint32_t(nargs + n);
}

// Never throws: errors come back as false with last_error set.
bool SQVM::call(const Value &fn, uint32_t base, uint32_t nargs, Value *result, bool raise_handler) {
    if (native_nesting == 0) aborting = false;  // a stop by the hook ended with the host's last call
    size_t depth = frames.size();
    try {
        if (fn.t == VT::Native) {
            // a native calling natives directly recurses in C++ too
            struct Nesting {
                int &n;
                ~Nesting() { --n; }
            } nesting{++native_nesting};
            if (native_nesting > kMaxNativeNesting) raise(u"Native stack overflow");
            Value out;
            call_native(fn.nat(), base, nargs, out);
            *result = std::move(out);
            return true;
        }
        bool pushed;
        if (fn.t == VT::Closure) {
            pushed = setup_frame(fn.clo(), base, nargs, FR_ENTRY);
            if (!pushed) *result = std::move(stack[base]);  // a generator
        } else {
            pushed = call_object(fn, base, nargs, FR_ENTRY, result);
        }
        if (!pushed) return true;
    } catch (ScriptError &) {
        // a native that fails directly is not reported; a script function called wrongly is
        if (fn.t != VT::Native && raise_handler) run_error_handler();
        while (frames.size() > depth) pop_frame();
        clear_stack(top, top);
        return false;
    } catch (std::bad_alloc &) {
        last_error = oom_error;
        while (frames.size() > depth) pop_frame();
        clear_stack(top, top);
        return false;
    }
    if (run(result, raise_handler)) {
        if (suspend_pending && !thread) {
            // suspend() in the VM's own thread ends the host's call, successfully
            suspend_pending = false;
            while (frames.size() > depth) pop_frame();
            clear_stack(top, top);
            *result = std::move(suspend_value);
        }
        return true;
    }
    clear_stack(top, top);  // nothing above the caller's values is live any more
    return false;
}

Value SQVM::call_or_throw(const Value &fn_ref, const Value *args_ref, uint32_t nargs, bool raise_handler) {
    count_instructions();  // a callback is a call like any other
    // the callers' references may point into the stack, which may move when it grows
    Value fn = fn_ref;
    std::vector<Value> args(args_ref, args_ref + nargs);
    uint32_t base = scratch_top();
    ensure_stack(base + nargs + 1);
    for (uint32_t i = 0; i < nargs; ++i) stack[base + i] = std::move(args[i]);
    uint32_t saved_top = top;
    top = base + nargs;
    Value result;
    bool ok = call(fn, base, nargs, &result, raise_handler);
    top = saved_top;
    if (!ok) {
        for (uint32_t i = 0; i < nargs; ++i) stack[base + i].set_null();
        throw ScriptError{};
    }
    return result;
}

bool SQVM::run(Value *result, bool raise_handler) { return run_from(frames.size() - 1, result, raise_handler); }

// Runs the frames from `entry` up until the entry frame returns (or a suspend stops them).
bool SQVM::run_from(size_t entry, Value *result, bool raise_handler) {
    ++native_nesting;
    bool ok = false;
    for (;;) {
        try {
            if (native_nesting > kMaxNativeNesting) raise(u"Native stack overflow");
            execute(entry, result);
            ok = true;
            break;
        } catch (ScriptError &) {
        } catch (std::bad_alloc &) {
            last_error = oom_error;
        }
        if (catch_error(entry)) continue;
        if (raise_handler) run_error_handler();
        while (frames.size() > entry) pop_frame();
        break;
    }
    --native_nesting;
    return ok;
}

// Passes last_error to the innermost handler of this run (frames from `entry` up), if any:
// unwinds to its frame and points that frame at the catch block.
bool SQVM::catch_error(size_t entry) {
    if (aborting || traps.empty() || traps.back().frame < entry) return false;
    Trap t = traps.back();
    traps.pop_back();
    while (frames.size() - 1 > t.frame) pop_frame();
    Frame &f = frames.back();
    close_outers(f.base + t.level);
    // the try body's registers and everything the unwound calls left above are dead now
    clear_stack(f.base + t.level, f.base + f.cl->proto->maxstack + 1);
    stack[f.base + t.reg] = last_error;
    f.pc = f.cl->proto->code.data() + t.catch_pc;
    return true;
}

// ------------------------------------------------------------------ the interpreter loop

void SQVM::execute(size_t entry, Value *result) {
    size_t fi = frames.size() - 1;
    Frame *F = &frames[fi];
    Closure *cl = F->cl;
    const Instr *pc = F->pc;
    Value *R = &stack[F->base];
    const Value *K = cl->proto->consts.data();

#define REFRESH()                          \
    do {                                   \
        F = &frames[fi];                   \
        cl = F->cl;                        \
        R = &stack[F->base];               \
        K = cl->proto->consts.data();      \
    } while (0)

    for (;;) {  // re-entered after a caught error
        try {
            for (;;) {
                const Instr I = *pc++;
                switch (I.op) {
                case OP_LOADNULL:
                    for (uint32_t k = 0; k < I.b; ++k) R[I.a + k].set_null();
                    break;
                case OP_LOADK: R[I.a] = K[I.x]; break;
                case OP_LOADINT: R[I.a].set_int(I.x); break;
                case OP_LOADBOOL: R[I.a].set_bool(I.b != 0); break;
                case OP_LOADROOT: R[I.a] = root; break;
                case OP_MOVE: R[I.a] = R[I.b]; break;
                case OP_GETUPV: R[I.a] = *cl->outers[size_t(I.x)]->valp; break;
                case OP_SETUPV: *cl->outers[size_t(I.x)]->valp = R[I.a]; break;
                case OP_GETK: {
                    const Value &obj = R[I.b];
                    if (obj.t == VT::Table) {
                        if (Value *r = obj.tab()->find(K[I.x])) {
                            load_slot(R[I.a], *r);
                            break;
                        }
                    }
                    F->pc = pc;  // a _get metamethod may run
                    Value out;
                    if (!get_slot(this, obj, K[I.x], out)) missing_index(this, K[I.x]);
                    REFRESH();
                    R[I.a] = std::move(out);
                    break;
                }
                case OP_GET: {
                    const Value &obj = R[I.b];
                    const Value &key = R[I.c];
                    if (obj.t == VT::Array && key.t == VT::Int) {
                        auto &items = obj.arr()->items;
                        if (key.i >= 0 && size_t(key.i) < items.size()) {
                            load_slot(R[I.a], items[size_t(key.i)]);
                            break;
                        }
                    } else if (obj.t == VT::Table) {
                        if (Value *r = obj.tab()->find(key)) {
                            load_slot(R[I.a], *r);
                            break;
                        }
                    }
                    F->pc = pc;
                    Value out, k = key;  // a _get may move the stack under the references
                    if (!get_slot(this, obj, k, out)) missing_index(this, k);
                    REFRESH();
                    R[I.a] = std::move(out);
                    break;
                }
                case OP_SETK: {
                    const Value &obj = R[I.a];
                    if (obj.t == VT::Table) {
                        if (Value *r = obj.tab()->find(K[I.x])) {
                            *r = R[I.b];
                            break;
                        }
                    }
                    F->pc = pc;  // a _set metamethod may run
                    set_slot(this, obj, K[I.x], R[I.b]);
                    REFRESH();
                    break;
                }
                case OP_SET: {
                    const Value &obj = R[I.a];
                    const Value &key = R[I.b];
                    if (obj.t == VT::Array && key.t == VT::Int) {
                        auto &items = obj.arr()->items;
                        if (key.i >= 0 && size_t(key.i) < items.size()) {
                            items[size_t(key.i)] = R[I.c];
                            break;
                        }
                    } else if (obj.t == VT::Table) {
                        if (Value *r = obj.tab()->find(key)) {
                            *r = R[I.c];
                            break;
                        }
                    }
                    F->pc = pc;
                    set_slot(this, obj, key, R[I.c]);
                    REFRESH();
                    break;
                }
                case OP_GETTHIS:
                case OP_GETTHISK: {
                    const Value &key = I.op == OP_GETTHISK ? K[I.x] : R[I.b];
                    if (R[0].t == VT::Table) {
                        if (Value *r = R[0].tab()->find(key)) {
                            load_slot(R[I.a], *r);
                            break;
                        }
                    }
                    // `this` with its delegate first, then the root table
                    F->pc = pc;
                    Value out, k = key;  // a _get may move the stack under the references
                    if (!get_slot(this, R[0], k, out)) {
                        Value *r = root.tab()->find(k);
                        if (!r) missing_index(this, k);
                        load_slot(out, *r);
                    }
                    REFRESH();
                    R[I.a] = std::move(out);
                    break;
                }
                case OP_SETTHIS:
                case OP_SETTHISK: {
                    const Value &key = I.op == OP_SETTHISK ? K[I.x] : R[I.b];
                    const Value &val = I.op == OP_SETTHISK ? R[I.b] : R[I.c];
                    if (R[0].t == VT::Table) {
                        if (Value *r = R[0].tab()->find(key)) {
                            *r = val;
                            break;
                        }
                    }
                    F->pc = pc;
                    // `this` (its delegates, _set), then the root table where the slot lives there
                    if (!try_set_slot(this, R[0], key, val)) {
                        REFRESH();
                        Value *r = root.tab()->find(key);
                        if (!r) missing_index(this, I.op == OP_SETTHISK ? K[I.x] : R[I.b]);
                        *r = I.op == OP_SETTHISK ? R[I.b] : R[I.c];
                    }
                    REFRESH();
                    break;
                }
                case OP_NEWSLOT:
                case OP_NEWSLOTK:
                    F->pc = pc;  // _newslot may run
                    new_slot(this, R[I.a], I.op == OP_NEWSLOT ? R[I.b] : K[I.x], I.op == OP_NEWSLOT ? R[I.c] : R[I.b]);
                    REFRESH();
                    break;
                case OP_DELETE: {
                    const Value &obj = R[I.b];
                    const Value &key = R[I.c];
                    Value old;
                    F->pc = pc;
                    if (obj.t == VT::Table && obj.tab()->delegate.is_null()) {
                        if (!obj.tab()->remove(key, &old)) missing_index(this, key);
                    } else if (!delete_slot(this, obj, key, old)) {
                        raise(u"attempt to delete a slot from a " + ascii(type_name(obj)));
                    }
                    REFRESH();
                    R[I.a] = std::move(old);
                    break;
                }

#define ARITH(OPC, CH, INTEXPR, FLTEXPR)                                                     \
    case OPC:                                                                                \
    case OPC##K: {                                                                           \
        const Value &a = R[I.b];                                                             \
        const Value &b = I.op == OPC ? R[I.c] : K[I.x];                                      \
        if (SQ_LIKELY(a.t == VT::Int && b.t == VT::Int)) {                                   \
            R[I.a].set_int(INTEXPR);                                                         \
        } else if (a.is_num() && b.is_num()) {                                               \
            R[I.a].set_float(FLTEXPR);                                                       \
        } else if (CH == '+' && I.a == I.b && a.t == VT::String && a.o->rc == 1 && a.o != b.o && \
                   (b.t == VT::String || !is_ref(b.t))) {                                    \
            if (b.t == VT::String) append_in_place(a.str(), b.str()->view());                \
            else append_in_place(a.str(), to_text(b));                                       \
        } else {                                                                             \
            F->pc = pc; /* a metamethod may run */                                           \
            Value r = arith(this, CH, a, b);                                                 \
            REFRESH();                                                                       \
            R[I.a] = std::move(r);                                                           \
        }                                                                                    \
        break;                                                                               \
    }
                ARITH(OP_ADD, '+', int32_t(uint32_t(a.i) + uint32_t(b.i)), a.as_float() + b.as_float())
                ARITH(OP_SUB, '-', int32_t(uint32_t(a.i) - uint32_t(b.i)), a.as_float() - b.as_float())
                ARITH(OP_MUL, '*', int32_t(uint32_t(a.i) * uint32_t(b.i)), a.as_float() * b.as_float())
                ARITH(OP_DIV, '/', int_arith(this, '/', a.i, b.i), a.as_float() / b.as_float())
                ARITH(OP_MOD, '%', int_arith(this, '%', a.i, b.i), std::fmod(a.as_float(), b.as_float()))
#undef ARITH

#define BITOP(OPC, EXPR)                                                                     \
    case OPC:                                                                                \
    case OPC##K: {                                                                           \
        const Value &a = R[I.b];                                                             \
        const Value &b = I.op == OPC ? R[I.c] : K[I.x];                                      \
        if (SQ_LIKELY(a.t == VT::Int && b.t == VT::Int)) {                                   \
            uint32_t x = uint32_t(a.i), y = uint32_t(b.i);                                   \
            R[I.a].set_int(int32_t(EXPR));                                                   \
        } else {                                                                             \
            R[I.a].set_int(bitwise(this, OPC, a, b));                                        \
        }                                                                                    \
        break;                                                                               \
    }
                BITOP(OP_BAND, x & y)
                BITOP(OP_BOR, x | y)
                BITOP(OP_BXOR, x ^ y)
                BITOP(OP_SHL, x << (y & 31))
                BITOP(OP_USHR, x >> (y & 31))
                BITOP(OP_SHR, (x >> (y & 31)) | ((x & 0x80000000u) && (y & 31) ? ~(0xFFFFFFFFu >> (y & 31)) : 0u))
#undef BITOP
                case OP_NEG: {
                    const Value &a = R[I.b];
                    if (a.t == VT::Int) {
                        R[I.a].set_int(int32_t(0u - uint32_t(a.i)));
                    } else if (a.t == VT::Float) {
                        R[I.a].set_float(-a.f);
                    } else {
                        F->pc = pc;
                        Value r = negate(this, a);
                        REFRESH();
                        R[I.a] = std::move(r);
                    }
                    break;
                }
                case OP_NOT: R[I.a].set_bool(!truthy(R[I.b])); break;
                case OP_BNOT: {
                    const Value &a = R[I.b];
                    if (a.t == VT::Int) R[I.a].set_int(int32_t(~uint32_t(a.i)));
                    else if (a.t == VT::Float) raise(u"attempt to perform a bitwise op on a float");
                    else raise(u"attempt to perform a bitwise op on a " + ascii(type_name(a)));
                    break;
                }
                case OP_TYPEOF: {
                    const Value &a = R[I.b];
                    if (a.t == VT::Instance || (a.t == VT::Table && !a.tab()->delegate.is_null())) {
                        F->pc = pc;  // _typeof may run
                        Value r = type_of(this, a);
                        REFRESH();
                        R[I.a] = std::move(r);
                    } else {
                        R[I.a] = type_names[size_t(a.t)];
                    }
                    break;
                }
                case OP_CLONE: {
                    F->pc = pc;  // _cloned may run
                    Value r = clone_value(this, R[I.b]);
                    REFRESH();
                    R[I.a] = std::move(r);
                    break;
                }
                case OP_CMP:
                case OP_CMPK: {
                    const Value &a = R[I.b];
                    const Value &b = I.op == OP_CMP ? R[I.x] : K[I.x];
                    F->pc = pc;  // _cmp may run
                    int32_t r = I.c == CMP_3WAY ? compare(this, a, b) : int32_t(compare_op(this, I.c, a, b));
                    REFRESH();
                    if (I.c == CMP_3WAY) R[I.a].set_int(r);
                    else R[I.a].set_bool(r != 0);
                    break;
                }
                case OP_IN: {
                    const Value &key = R[I.b];
                    const Value &obj = R[I.c];
                    bool found = false;
                    if (obj.t == VT::Table) {
                        found = obj.tab()->find(key) != nullptr;
                    } else if (obj.t == VT::Array) {
                        size_t i;
                        found = array_index(key, obj.arr(), i);
                    } else if (obj.t == VT::Class || obj.t == VT::Instance) {
                        found = has_member(obj, key);
                    } else if (obj.t == VT::String && key.is_num()) {
                        Value ch;
                        found = get_slot(this, obj, key, ch);  // an index of the string
                    }
                    R[I.a].set_bool(found);
                    break;
                }
                case OP_INSTANCEOF: {
                    bool r = instance_of(this, R[I.b], R[I.c]);
                    R[I.a].set_bool(r);
                    break;
                }
                case OP_JMP:
                    if (I.a) close_outers(F->base + I.a - 1u);
                    if (I.x < 0) count_instructions();
                    pc += I.x;
                    break;
                case OP_JMPF:
                    if (!truthy(R[I.a])) {
                        if (I.x < 0) count_instructions();
                        pc += I.x;
                    }
                    break;
                case OP_JMPT:
                    if (truthy(R[I.a])) {
                        if (I.x < 0) count_instructions();
                        pc += I.x;
                    }
                    break;
                case OP_JCMP:
                case OP_JCMPK: {
                    const Value &a = R[I.b];
                    const Value &b = I.op == OP_JCMP ? R[I.c] : K[I.c];
                    bool r;
                    uint8_t c = I.a & 0x7F;
                    if (SQ_LIKELY(a.t == VT::Int && b.t == VT::Int)) {
                        switch (c) {
                        case CMP_EQ: r = a.i == b.i; break;
                        case CMP_NE: r = a.i != b.i; break;
                        case CMP_LT: r = a.i < b.i; break;
                        case CMP_LE: r = a.i <= b.i; break;
                        case CMP_GT: r = a.i > b.i; break;
                        default: r = a.i >= b.i; break;
                        }
                    } else {
                        F->pc = pc;  // _cmp may run
                        r = compare_op(this, c, a, b);
                        REFRESH();
                    }
                    if (r == bool(I.a & 0x80)) {
                        if (I.x < 0) count_instructions();
                        pc += I.x;
                    }
                    break;
                }
                case OP_TAILCALL:
                    // a generator's body, a constructor and a generator function need their own frame
                    if (R[I.a].t == VT::Closure && !(F->flags & (FR_GEN | FR_CTOR)) && !R[I.a].clo()->proto->generator) {
                        count_instructions();
                        Value keep = R[I.a];
                        uint32_t base = F->base;
                        uint8_t flags = F->flags;
                        if (open_outers && open_outers->idx >= base) close_outers(base);
                        for (uint32_t k = 0; k < I.b; ++k) stack[base + k] = std::move(R[I.a + 1u + k]);
                        frames.pop_back();  // its handlers were popped by the compiler's rules: none open
                        setup_frame(keep.clo(), base, I.b, flags);
                        fi = frames.size() - 1;
                        REFRESH();
                        pc = F->pc;
                        break;
                    }
                    // a native callee gets an ordinary call; the RETURN that follows passes its result on
                    [[fallthrough]];
                case OP_CALL:
                case OP_CALLSPILL: {
                    uint32_t base = F->base + I.a + 1u;
                    uint32_t nargs = I.b;
                    if (I.op == OP_CALLSPILL) {
                        nargs = spread_args(base, nargs);
                        REFRESH();
                    }
                    const Value &fn = R[I.a];
                    F->pc = pc;
                    if (fn.t == VT::Closure) {
                        count_instructions();
                        if (setup_frame(fn.clo(), base, nargs, 0)) {
                            fi = frames.size() - 1;
                            REFRESH();
                            pc = F->pc;
                        } else {  // a generator function made its generator
                            REFRESH();
                            R[I.a] = std::move(stack[base]);
                        }
                        break;
                    }
                    if (fn.t == VT::Native) {
                        Value out;
                        Value keep = fn;
                        call_native(keep.nat(), base, nargs, out);
                        REFRESH();
                        if (suspend_pending) {  // the thread stops here; wakeup's value lands in R[I.a]
                            if (thread) thread->resume_slot = F->base + I.a;
                            return;
                        }
                        R[I.a] = std::move(out);
                        break;
                    }
                    {
                        count_instructions();
                        Value keep = fn, out;
                        bool pushed = call_object(keep, base, nargs, 0, &out);
                        fi = frames.size() - 1;
                        REFRESH();
                        pc = F->pc;
                        if (!pushed) R[I.a] = std::move(out);
                    }
                    break;
                }
                case OP_RETURN: {
                    Value rv;
                    if (I.b) rv = std::move(R[I.a]);
                    uint8_t flags = F->flags;
                    if (flags & ~FR_ENTRY) {
                        if (flags & FR_CTOR) {
                            rv = R[0];  // calling a class gives the instance
                        } else {
                            // a generator's body ended: it is dead, its value goes to the resume
                            Generator *g = F->gen;
                            uint32_t dest = g->dest;
                            bool in_foreach = g->in_foreach;
                            pop_frame();
                            fi = frames.size() - 1;
                            REFRESH();
                            pc = F->pc;
                            if (!in_foreach) stack[dest] = std::move(rv);
                            break;
                        }
                    }
                    uint32_t dest = F->base - 1;
                    pop_frame();
                    if (flags & FR_ENTRY) {
                        *result = std::move(rv);
                        return;
                    }
                    fi = frames.size() - 1;
                    REFRESH();
                    pc = F->pc;
                    stack[dest] = std::move(rv);
                    break;
                }
                case OP_CLOSURE: {
                    Proto *p = static_cast<Proto *>(cl->proto->protos[size_t(I.x)].o);
                    auto *c = new Closure(this, p);
                    Value cv(c);
                    account(c, sizeof(Closure) + p->upvals.size() * 8 + p->ndefaults * sizeof(Value));
                    for (const UpvalDesc &u : p->upvals) {
                        Outer *o = u.from_local ? find_outer(F->base + u.index) : cl->outers[u.index];
                        ++o->rc;
                        c->outers.push_back(o);
                    }
                    for (uint32_t k = 0; k < p->ndefaults; ++k) c->defaults.push_back(R[I.b + k]);
                    R[I.a] = std::move(cv);
                    break;
                }
                case OP_NEWTABLE: R[I.a] = Value(new_table(this)); break;
                case OP_NEWARRAY: {
                    Array *a = new_array(this, 0);
                    Value av(a);
                    account(a, sizeof(Array) + size_t(I.x) * sizeof(Value));  // the literal's elements
                    a->items.reserve(size_t(I.x));
                    R[I.a] = std::move(av);
                    break;
                }
                case OP_APPEND: array_push(this, R[I.a].arr(), R[I.b]); break;
                case OP_POSTINC: {
                    Value &b = R[I.b];
                    if (b.t == VT::Int) {
                        int32_t old = b.i;
                        b.i = int32_t(uint32_t(old) + uint32_t(I.x));
                        R[I.a].set_int(old);
                    } else {
                        Value old = b;
                        F->pc = pc;  // _add may run
                        Value n = arith(this, '+', old, Value::integer(I.x));
                        REFRESH();
                        R[I.b] = std::move(n);
                        R[I.a] = std::move(old);
                    }
                    break;
                }
                case OP_INCR: {
                    const Value &b = R[I.b];
                    if (b.t == VT::Int) {
                        R[I.a].set_int(int32_t(uint32_t(b.i) + uint32_t(I.x)));
                    } else {
                        F->pc = pc;
                        Value n = arith(this, '+', b, Value::integer(I.x));
                        REFRESH();
                        R[I.a] = std::move(n);
                    }
                    break;
                }
                case OP_FOREACH: {
                    const Value &c = R[I.a];
                    switch (c.t) {
                    case VT::Array: case VT::Table: case VT::String: case VT::Class: case VT::Generator:
                        R[I.a + 1u].set_int(0);
                        break;
                    case VT::Instance: R[I.a + 1u].set_null(); break;  // _nexti starts from null
                    default: raise(u"cannot iterate " + ascii(type_name(c)));
                    }
                    pc += I.x;
                    break;
                }
                case OP_FORNEXT: {
                    const Value &c = R[I.a];
                    int32_t i = R[I.a + 1u].i;
                    bool more = false;
                    if (c.t == VT::Array) {
                        auto &items = c.arr()->items;
                        if (size_t(i) < items.size()) {
                            R[I.a + 2u].set_int(i);
                            load_slot(R[I.a + 3u], items[size_t(i)]);
                            R[I.a + 1u].i = i + 1;
                            more = true;
                        }
                    } else if (c.t == VT::Table || c.t == VT::Class) {
                        Table *t = c.t == VT::Table ? c.tab() : c.cls()->members.tab();
                        auto &nodes = t->nodes;
                        size_t k = size_t(i);
                        while (k < nodes.size() && nodes[k].key.is_null()) ++k;
                        if (k < nodes.size()) {
                            R[I.a + 2u] = nodes[k].key;
                            const Value &v = c.t == VT::Table ? nodes[k].val : c.cls()->slots[size_t(nodes[k].val.i)].value;
                            load_slot(R[I.a + 3u], v);
                            R[I.a + 1u].i = int32_t(k + 1);
                            more = true;
                        }
                    } else if (c.t == VT::Instance) {
                        F->pc = pc;  // _nexti (and _get) run
                        Value cont = c, key = R[I.a + 1u], val;
                        more = next_member(this, cont, key, val);
                        REFRESH();
                        if (more) {
                            R[I.a + 1u] = key;
                            R[I.a + 2u] = std::move(key);
                            R[I.a + 3u] = std::move(val);
                        }
                    } else if (c.t == VT::Generator) {
                        if (c.gen()->state != Generator::Dead) {
                            count_instructions();
                            R[I.a + 2u].set_int(i);
                            R[I.a + 1u].i = i + 1;
                            F->pc = pc;
                            Value keep = c;
                            resume_generator(this, keep, F->base + I.a + 3u, I.x);
                            fi = frames.size() - 1;
                            REFRESH();
                            pc = F->pc;
                        }
                        break;
                    } else {
                        String *s = c.str();
                        if (uint32_t(i) < s->len) {
                            R[I.a + 2u].set_int(i);
                            R[I.a + 3u].set_int(s->data[i]);
                            R[I.a + 1u].i = i + 1;
                            more = true;
                        }
                    }
                    if (more) {
                        count_instructions();
                        pc += I.x;
                    }
                    break;
                }
                case OP_CLOSE: close_outers(F->base + I.a); break;
                case OP_PUSHTRAP:
                    traps.push_back(Trap{uint32_t(fi), uint32_t(pc + I.x - cl->proto->code.data()), I.a, I.a});
                    break;
                case OP_POPTRAP:
                    for (uint32_t k = 0; k < I.b && !traps.empty(); ++k) traps.pop_back();
                    break;
                case OP_THROW:
                    // the common case, a handler in this run, needs no C++ exception
                    last_error = R[I.a];
                    F->pc = pc;
                    if (!catch_error(entry)) throw ScriptError{};
                    fi = frames.size() - 1;
                    REFRESH();
                    pc = F->pc;
                    break;
                case OP_GETBASE: R[I.a] = cl->base; break;
                case OP_CLASS: {
                    F->pc = pc;  // the base's _inherited runs
                    Value c = new_class(this, (I.x & 1) ? R[I.b] : Value(), (I.x & 2) ? R[I.c] : Value());
                    REFRESH();
                    R[I.a] = std::move(c);
                    break;
                }
                case OP_NEWMEMBER: {
                    F->pc = pc;  // _newmember may run
                    Value c = R[I.a];
                    declare_member(this, c, R[I.b + 1u], R[I.b + 2u], R[I.b], I.c != 0);
                    REFRESH();
                    break;
                }
                case OP_YIELD: {
                    Value rv;
                    if (I.b) rv = R[I.a];
                    F->pc = pc;
                    yield_generator(this, rv);
                    fi = frames.size() - 1;
                    REFRESH();
                    pc = F->pc;
                    break;
                }
                case OP_RESUME: {
                    count_instructions();
                    F->pc = pc;
                    Value g = R[I.b];
                    resume_generator(this, g, F->base + I.a, 0);
                    fi = frames.size() - 1;
                    REFRESH();
                    pc = F->pc;
                    break;
                }
                default: raise(u"bad instruction");
                }
            }
        } catch (ScriptError &) {
            if (fi < frames.size()) frames[fi].pc = pc;  // a failed tail call has dropped its frame
            if (!catch_error(entry)) throw;
        } catch (std::bad_alloc &) {
            last_error = oom_error;
            if (fi < frames.size()) frames[fi].pc = pc;
            if (!catch_error(entry)) throw ScriptError{};
        }
        fi = frames.size() - 1;
        REFRESH();
        pc = F->pc;
    }
#undef REFRESH
}

// ------------------------------------------------------------------ the standard runtime-error dump

namespace sq {

// Hidden locals (named with '@') stay out of the report, except a foreach loop's unnamed key.
static bool reported_local(const String *name) {
    return name->len && (name->data[0] != '@' || name->view() == u"@INDEX@");
}

int frame_line(const Frame &f) {
    const Proto *p = f.cl->proto;
    size_t i = size_t(f.pc - p->code.data());
    if (i > 0) --i;
    if (i >= p->lines.size()) return p->lines.empty() ? 0 : p->lines.back();
    return p->lines[i];
}

// The locals a script frame can see where it stands, the latest declared first.
std::vector<const LocalInfo *> visible_locals(const Frame &f) {
    const Proto *p = f.cl->proto;
    uint32_t pcix = uint32_t(f.pc - p->code.data());
    if (pcix > 0) --pcix;
    std::vector<const LocalInfo *> vis;
    for (const LocalInfo &l : p->locals)
        if (l.start_pc <= pcix && pcix < l.end_pc && reported_local(l.name)) vis.push_back(&l);
    std::sort(vis.begin(), vis.end(), [](const LocalInfo *a, const LocalInfo *b) {
        return a->start_pc != b->start_pc ? a->start_pc > b->start_pc : a->reg > b->reg;
    });
    return vis;
}

}  // namespace sq

// A runaway recursion has thousands of frames: the report keeps the innermost ones (and their
// locals) and says how many it left out, so it stays short however deep the stack.
constexpr size_t kMaxReportedFrames = 20;

void SQVM::run_error_handler() {
    if (!std_handlers || !errorfn) return;
    Value err = last_error;
    if (err.t == VT::String) errorfn(this, u"\nAN ERROR HAS OCCURED [%s]\n", err.str()->data);
    else errorfn(this, u"\nAN ERROR HAS OCCURED [unknown]\n");
    errorfn(this, u"\nCALLSTACK\n");
    size_t shown = std::min(frames.size(), kMaxReportedFrames);
    for (size_t n = 0; n < shown; ++n) {
        const Frame &f = frames[frames.size() - 1 - n];
        if (f.cl) {
            std::u16string name(f.cl->proto->name.str()->view());
            errorfn(this, u"*FUNCTION [%s()] %s line [%d]\n", name.c_str(), f.cl->proto->source.str()->data,
                    SQInteger(frame_line(f)));
        } else {
            std::u16string name = ascii(f.nat->name ? f.nat->name : "unknown");
            errorfn(this, u"*FUNCTION [%s()] %s line [%d]\n", name.c_str(), u"NATIVE", SQInteger(-1));
        }
    }
    if (frames.size() > shown) errorfn(this, u"*... [%d] FRAMES LEFT OUT\n", SQInteger(frames.size() - shown));
    errorfn(this, u"\nLOCALS\n");
    for (size_t n = 0; n < shown; ++n) {
        const Frame &f = frames[frames.size() - 1 - n];
        if (!f.cl) continue;
        for (const LocalInfo *l : visible_locals(f)) {
            const Value &val = stack[f.base + l->reg];
            const SQChar *n = l->name->data;
            switch (val.t) {
            case VT::Null: errorfn(this, u"[%s] NULL\n", n); break;
            case VT::Int: errorfn(this, u"[%s] %d\n", n, val.i); break;
            case VT::Float: errorfn(this, u"[%s] %.14g\n", n, double(val.f)); break;
            case VT::Bool: errorfn(this, u"[%s] %s\n", n, val.b ? u"true" : u"false"); break;
            case VT::String: errorfn(this, u"[%s] \"%s\"\n", n, val.str()->data); break;
            case VT::Table: errorfn(this, u"[%s] TABLE\n", n); break;
            case VT::Array: errorfn(this, u"[%s] ARRAY\n", n); break;
            case VT::Closure: errorfn(this, u"[%s] CLOSURE\n", n); break;
            case VT::Native: errorfn(this, u"[%s] NATIVECLOSURE\n", n); break;
            case VT::UserPtr: errorfn(this, u"[%s] USERPOINTER\n", n); break;
            case VT::File:
            case VT::Blob:
            case VT::Instance: errorfn(this, u"[%s] INSTANCE\n", n); break;
            case VT::Class: errorfn(this, u"[%s] CLASS\n", n); break;
            case VT::Generator: errorfn(this, u"[%s] GENERATOR\n", n); break;
            case VT::Thread: errorfn(this, u"[%s] THREAD\n", n); break;
            case VT::WeakRef: errorfn(this, u"[%s] WEAKREF\n", n); break;
            default: errorfn(this, u"[%s] USERDATA\n", n); break;
            }
        }
    }
}
