// Internal representation shared by the compiler, the VM and the libraries.
#ifndef SCRIPT_SQCORE_H
#define SCRIPT_SQCORE_H

#include "squirrel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <new>
#include <string>
#include <vector>

// The interpreter's fast paths (integer arithmetic and comparisons): telling the compiler
// keeps them inline, which makes the loop's speed far less dependent on code layout.
#if defined(__GNUC__)
#define SQ_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define SQ_LIKELY(x) (x)
#endif

namespace sq {

// Limits that keep any script from crashing the program or growing it without bound.
constexpr uint32_t kMaxStringLength = 16u << 20;   // code units per string
constexpr uint32_t kMaxArrayLength = 4u << 20;     // elements per array
constexpr uint32_t kMaxTableSlots = 4u << 20;      // slots per table
constexpr size_t kMaxHeapBytes = size_t(256) << 20;  // all objects of one VM together
constexpr uint32_t kMaxCallDepth = 20000;          // script and native frames
constexpr uint32_t kMaxStackSlots = 2u << 20;      // value-stack slots
constexpr int kMaxNativeNesting = 100;             // native -> script -> native ... re-entries
constexpr int kMaxParseNesting = 400;              // nesting steps in source (a bracket takes two)

enum class VT : uint8_t {
    Null, Int, Float, Bool, UserPtr,
    // reference counted from here on
    String, Table, Array, Closure, Native, Proto, Outer, File, Blob,
    Class, Instance, Generator, Thread, WeakRef
};
inline bool is_ref(VT t) { return t >= VT::String; }
constexpr size_t kTypeCount = 32;  // room for every VT, to index per-type tables

struct Object;
struct String;
struct Table;
struct Array;
struct Closure;
struct Native;
struct Proto;
struct Outer;
struct Class;
struct Instance;
struct Generator;
struct Thread;
struct WeakRef;

void release_object(Object *o);
void free_all_objects(SQVM *v);

struct Object {
    uint32_t rc = 0;
    VT type;
    SQVM *vm;
    Object *prev = nullptr, *next = nullptr;  // every live object, so sq_close frees cycles
    size_t accounted = 0;  // bytes counted against kMaxHeapBytes
    WeakRef *weak = nullptr;  // the one weak reference to this object, if any
    Object(VT t, SQVM *v);
};

struct Value {
    VT t = VT::Null;
    union {
        int32_t i;
        float f;
        bool b;
        void *p;
        Object *o;
    };

    Value() : o(nullptr) {}
    explicit Value(Object *obj) : t(obj->type), o(obj) { ++obj->rc; }
    Value(const Value &v) : t(v.t), o(v.o) {
        if (is_ref(t)) ++o->rc;
    }
    Value(Value &&v) noexcept : t(v.t), o(v.o) { v.t = VT::Null; }
    ~Value() {
        if (is_ref(t)) release_object(o);
    }
    Value &operator=(const Value &v) {
        if (is_ref(v.t)) ++v.o->rc;
        VT ot = t;
        Object *oo = o;
        t = v.t;
        o = v.o;
        if (is_ref(ot)) release_object(oo);
        return *this;
    }
    Value &operator=(Value &&v) noexcept {
        if (this != &v) {
            VT ot = t;
            Object *oo = o;
            t = v.t;
            o = v.o;
            v.t = VT::Null;
            if (is_ref(ot)) release_object(oo);
        }
        return *this;
    }

    static Value integer(int32_t n) { Value v; v.t = VT::Int; v.i = n; return v; }
    static Value number(float x) { Value v; v.t = VT::Float; v.f = x; return v; }
    static Value boolean(bool x) { Value v; v.t = VT::Bool; v.b = x; return v; }
    static Value userptr(void *x) { Value v; v.t = VT::UserPtr; v.p = x; return v; }

    void set_int(int32_t n) {
        if (is_ref(t)) { Object *oo = o; t = VT::Int; i = n; release_object(oo); return; }
        t = VT::Int; i = n;
    }
    void set_float(float x) {
        if (is_ref(t)) { Object *oo = o; t = VT::Float; f = x; release_object(oo); return; }
        t = VT::Float; f = x;
    }
    void set_bool(bool x) {
        if (is_ref(t)) { Object *oo = o; t = VT::Bool; b = x; release_object(oo); return; }
        t = VT::Bool; b = x;
    }
    void set_null() {
        if (is_ref(t)) { Object *oo = o; t = VT::Null; o = nullptr; release_object(oo); return; }
        t = VT::Null; o = nullptr;
    }

    bool is_null() const { return t == VT::Null; }
    bool is_num() const { return t == VT::Int || t == VT::Float; }
    float as_float() const { return t == VT::Int ? float(i) : f; }
    String *str() const { return reinterpret_cast<String *>(o); }
    Table *tab() const { return reinterpret_cast<Table *>(o); }
    Array *arr() const { return reinterpret_cast<Array *>(o); }
    Closure *clo() const { return reinterpret_cast<Closure *>(o); }
    Native *nat() const { return reinterpret_cast<Native *>(o); }
    Class *cls() const { return reinterpret_cast<Class *>(o); }
    Instance *inst() const { return reinterpret_cast<Instance *>(o); }
    Generator *gen() const { return reinterpret_cast<Generator *>(o); }
    Thread *thr() const { return reinterpret_cast<Thread *>(o); }
    WeakRef *wref() const { return reinterpret_cast<WeakRef *>(o); }
};

// Float to integer truncates toward zero; out of range (or NaN) gives INT_MIN, as x86 does,
// without the undefined behaviour of a plain cast.
inline int32_t float_to_int(float f) {
    return f > -2147483648.5f && f < 2147483648.0f ? int32_t(f) : INT32_MIN;
}

// double to float without the undefined behaviour of an out-of-range cast.
inline float narrow_float(double d) {
    if (d > 3.4028234663852886e38) return std::numeric_limits<float>::infinity();
    if (d < -3.4028234663852886e38) return -std::numeric_limits<float>::infinity();
    return float(d);
}

inline bool truthy(const Value &v) {
    switch (v.t) {
    case VT::Null: return false;
    case VT::Int: return v.i != 0;
    case VT::Float: return v.f != 0.0f;
    case VT::Bool: return v.b;
    default: return true;
    }
}

// Immutable UTF-16 text; the VM may append in place only while a single reference exists.
struct String : Object {
    uint32_t len = 0, cap = 0;
    uint32_t hash = 0;
    bool hashed = false;
    char16_t *data;
    char16_t inl[1];  // storage continues past the object when allocated inline

    String(SQVM *v) : Object(VT::String, v), data(inl) {}
    uint32_t get_hash() {
        if (!hashed) {
            uint32_t h = 2166136261u;
            for (uint32_t k = 0; k < len; ++k) h = (h ^ data[k]) * 16777619u;
            hash = h;
            hashed = true;
        }
        return hash;
    }
    std::u16string_view view() const { return {data, len}; }
};

struct Table : Object {
    struct Node {
        Value key, val;
        uint32_t hash;
    };
    std::vector<Node> nodes;     // insertion order; removed slots keep a null key
    std::vector<int32_t> index;  // open addressing into nodes: -1 empty, -2 removed
    uint32_t count = 0;
    Value delegate;  // a table or null

    Table(SQVM *v) : Object(VT::Table, v) {}
    inline Value *find(const Value &key);
    Value *find_str(std::u16string_view s);
    // Returns false when the slot limit is reached.
    void set(const Value &key, const Value &val);
    bool remove(const Value &key, Value *old);
    void clear();
    void rebuild(size_t want);
};

struct Array : Object {
    std::vector<Value> items;
    Array(SQVM *v) : Object(VT::Array, v) {}
};

struct Instr {
    uint8_t op, a, b, c;
    int32_t x;
};

struct LocalInfo {
    String *name;  // owned through Proto::names
    uint32_t reg;
    uint32_t start_pc, end_pc;
};

struct UpvalDesc {
    bool from_local;  // a register of the enclosing function, else one of its outers
    uint32_t index;
};

struct Proto : Object {
    std::vector<Instr> code;
    std::vector<int32_t> lines;  // source line of each instruction
    std::vector<Value> consts;
    std::vector<Value> protos;   // nested functions
    std::vector<Value> names;    // keeps LocalInfo names alive
    std::vector<LocalInfo> locals;
    std::vector<UpvalDesc> upvals;
    uint32_t nparams = 1;  // including `this`
    uint32_t ndefaults = 0;
    bool varargs = false;
    uint32_t maxstack = 2;
    bool generator = false;  // contains `yield`: a call makes a generator
    bool anonymous = false;
    Value name, source;
    Proto(SQVM *v) : Object(VT::Proto, v) {}
};

// A captured variable: open while its register lives (valp points at the register, in
// the running stack, a suspended thread's stack or a suspended generator's saved
// registers), closed afterwards (valp points at `closed`).
struct Outer : Object {
    uint32_t idx;  // register slot while open (relative to the frame in a generator)
    Value *valp;
    Value closed;
    Outer *next_open = nullptr;
    Outer(SQVM *v) : Object(VT::Outer, v), valp(&closed) {}
    bool is_open() const { return valp != &closed; }
    void close() {
        closed = *valp;
        valp = &closed;
    }
};

struct Closure : Object {
    Proto *proto;
    std::vector<Outer *> outers;
    std::vector<Value> defaults;
    Value base;  // base class of the class the function was stored in, else null
    Value env;   // bindenv: a weak reference to the fixed `this`, else null
    Closure(SQVM *v, Proto *p) : Object(VT::Closure, v), proto(p) { ++p->rc; }
};

struct Native : Object {
    SQFUNCTION fn;
    std::vector<Value> free;  // pushed after the arguments, in this order
    const char *name = nullptr;
    int32_t nparams = 0;  // 0: any; >0 exact count with `this`; <0 at least -n
    uint32_t this_types = 0;  // a type's built-in method: the VTs (bits) `this` may have
    Value env;            // bindenv, as for closures
    Native(SQVM *v, SQFUNCTION f) : Object(VT::Native, v), fn(f) {}
};

// The metamethods, in the order of their names in SQVM::meta_names.
enum Meta : uint8_t {
    MT_SET, MT_GET, MT_NEWSLOT, MT_DELSLOT, MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO, MT_UNM,
    MT_TYPEOF, MT_CMP, MT_CALL, MT_CLONED, MT_NEXTI, MT_TOSTRING, MT_INHERITED, MT_NEWMEMBER,
    MT_COUNT
};

constexpr uint32_t kNotField = 0xFFFFFFFFu;

struct ClassMember {
    Value value;  // a field's default, or the method or static value
    Value attrs;
    uint32_t field = kNotField;  // index into Instance::fields for a field
    bool is_static = false;
};

struct Class : Object {
    Value base;     // a class or null
    Value members;  // table: key -> integer index into slots
    std::vector<ClassMember> slots;
    uint32_t nfields = 0;
    Value metas[MT_COUNT];
    Value attrs;          // class-level attributes
    bool locked = false;  // instantiated (itself or a derived class): fields are fixed
    Class(SQVM *v) : Object(VT::Class, v) {}
};

struct Instance : Object {
    Value cls;
    std::vector<Value> fields;
    Instance(SQVM *v) : Object(VT::Instance, v) {}
    Class *klass() const { return cls.cls(); }
};

// Not counted: the target clears `target` when it dies.
struct WeakRef : Object {
    Object *target = nullptr;
    WeakRef(SQVM *v) : Object(VT::WeakRef, v) {}
};

inline Value weak_target(const Value &w) {
    Object *t = w.wref()->target;
    return t ? Value(t) : Value();
}

// Reading a container slot: a weak reference stored there reads as its target.
inline void load_slot(Value &dst, const Value &src) {
    if (src.t != VT::WeakRef) dst = src;
    else dst = weak_target(src);
}

inline bool is_function(const Value &v) { return v.t == VT::Closure || v.t == VT::Native; }

struct File : Object {
    FILE *fp = nullptr;
    bool owns = true;
    File(SQVM *v) : Object(VT::File, v) {}
};

struct Blob : Object {
    std::vector<uint8_t> bytes;
    Blob(SQVM *v) : Object(VT::Blob, v) {}
};

// Number text is always in the C locale, whatever the host application set (a Qt program
// takes LC_NUMERIC from the environment): this thread uses it while the guard lives.
class CNumericLocale {
public:
    CNumericLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        old_ = c ? uselocale(c) : locale_t(nullptr);
    }
    ~CNumericLocale() {
        if (old_) uselocale(old_);
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    locale_t old_;
};

// Thrown inside the engine for a script error; the error object is SQVM::last_error.
struct ScriptError {};

struct CompileError {
    std::u16string msg;
    int line, col;
};

enum FrameFlag : uint8_t {
    FR_ENTRY = 1,  // returning from it ends the current run()
    FR_CTOR = 2,   // a constructor: the call's result is the instance, `this`
    FR_GEN = 4,    // a generator's body: returning kills it
};

struct Frame {
    Closure *cl;    // null for a native frame
    Native *nat;
    const Instr *pc;
    uint32_t base;  // stack slot of `this`
    uint32_t saved_base, saved_top;  // natives: the API window to restore on return
    uint8_t flags;
    Value hold;     // keeps cl (or the generator) alive: no register need reference it
    Generator *gen = nullptr;
};

struct Trap {
    uint32_t frame;     // index into frames
    uint32_t catch_pc;
    uint32_t reg;       // register of the catch variable
    uint32_t level;     // first register of the try body (outers at or above close)
};

// What a thread of execution owns; the running one lives in SQVM, the others in their
// Thread objects (swapping moves buffers, so pointers into a stack stay valid).
struct ExecState {
    std::vector<Value> stack;
    uint32_t top = 0, stack_used = 0, api_base = 0;
    std::vector<Frame> frames;
    std::vector<Trap> traps;
    Outer *open_outers = nullptr;
};

struct Generator : Object {
    enum State : uint8_t { Suspended, Running, Dead } state = Suspended;
    Value closure;
    std::vector<Value> regs;  // registers while suspended; never resized (outers point in)
    std::vector<Trap> traps;  // open handlers while suspended (frame unused)
    Outer *outers = nullptr;  // open outers into regs, highest first, each held once
    uint32_t pc = 0;          // where the body continues
    // while running: where yields go
    uint32_t dest = 0;
    int32_t jump = 0;         // foreach: taken on a yield; its return ends the loop
    bool in_foreach = false;
    Generator(SQVM *v) : Object(VT::Generator, v) {}
};

struct Thread : Object {
    enum State : uint8_t { Idle, Running, Suspended } state = Idle;
    ExecState st;  // its own while not running; the interrupted one's while running
    Value fn;
    uint32_t resume_slot = 0;  // the register that receives the value wakeup passes
    int entry_nesting = 0;     // native_nesting of its run: suspend needs exactly that
    Thread(SQVM *v) : Object(VT::Thread, v) {}
};

}  // namespace sq

struct SQVM {
    std::vector<sq::Value> stack;
    uint32_t top = 0;       // one past the last value
    uint32_t stack_used = 0;  // one past the highest slot a frame or push may have filled
    uint32_t api_base = 0;  // slot of index 1 for the API
    std::vector<sq::Frame> frames;
    std::vector<sq::Trap> traps;
    sq::Value root, consts, last_error;
    sq::Value deleg[sq::kTypeCount];  // default delegate per VT
    sq::Outer *open_outers = nullptr;  // sorted, highest slot first
    sq::Thread *thread = nullptr;      // the running thread; null for the VM's own
    uint32_t frame_limit = sq::kMaxCallDepth;  // what the running threads may still push
    bool suspend_pending = false;      // suspend() was called: the run stops where it is
    sq::Value suspend_value;

    SQPRINTFUNCTION printfn = nullptr, errorfn = nullptr;
    SQCOMPILERERROR compiler_error = nullptr;
    bool std_handlers = false;
    void *foreign = nullptr;

    sq::Object *objects = nullptr;
    std::vector<sq::Object *> dying;
    bool freeing = false, closing = false;
    size_t heap = 0;
    int native_nesting = 0;

    // Work counting for the instruction limit and the instruction hook. A tick is a call or
    // a backward jump; bulk work makes one tick per 64 units. ticks_left counts down to the
    // next tick either of them must see, so the common tick is a decrement and a test.
    uint64_t instr_limit = 0, instr_count = 0;  // instr_count: ticks up to the last check
    SQXINSTRUCTIONHOOK hook = nullptr;
    uint64_t hook_interval = 0, hook_due = 0;   // hook_due: the tick the hook runs at next
    bool ticking = false;                       // a limit or a hook is set
    bool aborting = false;                      // the hook stopped the script: no catch takes the error
    int64_t ticks_left = 0, ticks_set = 0;      // ticks_set: ticks_left's value at the last check
    size_t bulk_units = 0;                      // bulk work short of a tick

    // --- helpers implemented in sqvm.cpp ---
    [[noreturn]] void raise(const std::u16string &msg);
    [[noreturn]] void raise_value(const sq::Value &v);
    void account(sq::Object *o, size_t now);
    void ensure_stack(uint32_t need);
    void push(const sq::Value &v) {
        if (top >= stack.size()) ensure_stack(top + 1);
        stack[top++] = v;
        if (top > stack_used) stack_used = top;
    }
    // After an error: drops what the unwound frames left in slots [from, stack_used), so
    // their values (memory, open files) are released; `keep` is the live extent above from.
    void clear_stack(uint32_t from, uint32_t keep);
    sq::Value &at(SQInteger idx);  // API index
    bool valid_index(SQInteger idx) const;

    // Calls fn with `nargs` values (this first) at stack slots [base, base + nargs);
    // stores the result in *result. Returns false on error (last_error set).
    bool call(const sq::Value &fn, uint32_t base, uint32_t nargs, sq::Value *result, bool raise_handler);
    // For natives and metamethods: calls fn(args...) with the error propagating as a
    // ScriptError; with raise_handler the dump is printed where the error happens.
    sq::Value call_or_throw(const sq::Value &fn, const sq::Value *args, uint32_t nargs, bool raise_handler = false);
    void run_error_handler();
    void close_outers(uint32_t level);
    sq::Outer *find_outer(uint32_t idx);
    // Pushes a frame for cl; for a generator function it pushes none and leaves the new
    // generator in stack[base] instead (then returns false).
    bool setup_frame(sq::Closure *cl, uint32_t base, uint32_t nargs, uint8_t flags);
    void call_native(sq::Native *n, uint32_t base, uint32_t nargs, sq::Value &out);
    // Calls a class, an instance or a table (anything but a function) with the arguments
    // at [base, base + nargs). Returns true when it pushed a frame (which returns its
    // result as any call does); otherwise the result is in *out.
    bool call_object(const sq::Value &fn, uint32_t base, uint32_t nargs, uint8_t flags, sq::Value *out);
    uint32_t spread_args(uint32_t base, uint32_t nargs);
    bool run(sq::Value *result, bool raise_handler);
    bool run_from(size_t entry, sq::Value *result, bool raise_handler);
    void swap_state(sq::ExecState &s);
    // A safe place for calls made from inside an instruction (metamethods): above the
    // running frame's registers.
    uint32_t scratch_top() const;
    bool catch_error(size_t entry);
    void execute(size_t entry, sq::Value *result);
    void pop_frame();
    // One tick, at a point between instructions where the hook may run.
    void count_instructions() {
        if (ticking && --ticks_left < 0) on_ticks(true);
    }
    // Bulk work (copying, searching, sorting, compiling) counts too; the hook waits for the
    // next instruction tick.
    void charge(size_t units) {
        if (!ticking) return;
        bulk_units += units;
        if (bulk_units < 64) return;
        ticks_left -= int64_t(bulk_units / 64);
        bulk_units %= 64;
        if (ticks_left < 0) on_ticks(false);
    }
    void on_ticks(bool at_instruction);
    void reset_ticks();
    sq::Value oom_error, limit_error, type_names[sq::kTypeCount];
    sq::Value meta_names[sq::MT_COUNT], ctor_name;
};

namespace sq {

// sqstring.cpp
String *new_string(SQVM *v, std::u16string_view s);
String *new_string(SQVM *v, const char *ascii);
String *alloc_string(SQVM *v, uint32_t len);
String *concat(SQVM *v, std::u16string_view a, std::u16string_view b);
void append_in_place(String *s, std::u16string_view b);
std::u16string from_utf8(const std::string &s);
std::string to_utf8(std::u16string_view s);
std::u16string ascii(const char *s);
std::u16string to_text(const Value &v);  // print / tostring / `+` conversion
std::u16string float_text(float f);
const char *type_name(const Value &v);  // typeof
const char *type_name(VT t);
const char *raw_type_name(const Value &v);  // type()
std::u16string key_text(const Value &v);  // "the index '...' does not exist"
SQObjectType api_type(VT t);

// sqvm.cpp
bool values_equal(const Value &a, const Value &b);
bool raw_equal(const Value &a, const Value &b);  // table keys: 1 and 1.0 differ
uint32_t value_hash(const Value &v);

inline uint32_t mix_hash(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Lookups are the VM's hottest path after dispatch: integer and string keys stay inline.
inline Value *Table::find(const Value &key) {
    if (count == 0) return nullptr;
    uint32_t h;
    if (key.t == VT::Int) h = mix_hash(uint32_t(key.i));
    else if (key.t == VT::String) h = key.str()->get_hash();
    else h = value_hash(key);
    uint32_t mask = uint32_t(index.size() - 1);
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
        int32_t n = index[i];
        if (n == -1) return nullptr;
        if (n < 0) continue;
        Node &nd = nodes[size_t(n)];
        if (nd.hash != h || nd.key.t != key.t) continue;
        if (key.t == VT::Int) {
            if (nd.key.i == key.i) return &nd.val;
        } else if (key.t == VT::String) {
            if (nd.key.o == key.o || nd.key.str()->view() == key.str()->view()) return &nd.val;
        } else if (raw_equal(nd.key, key)) {
            return &nd.val;
        }
    }
}
int compare(SQVM *v, const Value &a, const Value &b);  // throws on incomparable
bool get_slot(SQVM *v, const Value &obj, const Value &key, Value &out);  // no root fallback
void set_slot(SQVM *v, const Value &obj, const Value &key, const Value &val);  // `=`
void new_slot(SQVM *v, const Value &obj, const Value &key, const Value &val);  // `<-`
[[noreturn]] void missing_index(SQVM *v, const Value &key);
Value arith(SQVM *v, char op, const Value &a, const Value &b);
Array *new_array(SQVM *v, size_t n);
void array_resize(SQVM *v, Array *a, size_t n);
void array_push(SQVM *v, Array *a, const Value &x);
Table *new_table(SQVM *v);
Native *new_native(SQVM *v, SQFUNCTION fn, const char *name, int32_t nparams = 0);
void check_string_length(SQVM *v, size_t len);
Value weak_ref(SQVM *v, const Value &x);  // weakref(): numbers and bools are their own
Value copy_function(SQVM *v, const Value &fn);  // a closure or native sharing fn's outers
bool try_set_slot(SQVM *v, const Value &obj, const Value &key, const Value &val);  // false: no such slot
bool delegate_get(SQVM *v, const Value &obj, const Value &key, Value &out);  // the type's built-in methods
Value negate(SQVM *v, const Value &a);
int frame_line(const Frame &f);
std::vector<const LocalInfo *> visible_locals(const Frame &f);

// sqclass.cpp: classes, instances, table delegates and metamethods. Anything here may run
// script code (a metamethod), so stack references must not be held across a call.
const Value *find_meta(SQVM *v, const Value &obj, Meta m);  // instances, tables with a delegate
int meta_index(SQVM *v, const Value &key);                  // -1 unless key names a metamethod
Value call_meta(SQVM *v, const Value &fn, const Value &self, const Value *args, uint32_t nargs);
bool table_get(SQVM *v, const Value &t, const Value &key, Value &out);
bool table_set(SQVM *v, const Value &t, const Value &key, const Value &val);
bool class_get(SQVM *v, const Value &c, const Value &key, Value &out);
bool instance_get(SQVM *v, const Value &inst, const Value &key, Value &out);
bool instance_set(SQVM *v, const Value &inst, const Value &key, const Value &val);
void class_newslot(SQVM *v, const Value &c, const Value &key, const Value &val);
bool delete_slot(SQVM *v, const Value &obj, const Value &key, Value &out);  // false: obj has no slots
bool has_member(const Value &obj, const Value &key);                        // `in` on classes, instances
bool instance_of(SQVM *v, const Value &x, const Value &c);
Value new_class(SQVM *v, const Value &base, const Value &attrs);
void declare_member(SQVM *v, const Value &c, const Value &key, const Value &val, const Value &attrs, bool is_static);
Value clone_value(SQVM *v, const Value &a);
Value type_of(SQVM *v, const Value &a);         // typeof, with _typeof
std::u16string text_of(SQVM *v, const Value &a);  // to_text, with _tostring
bool next_member(SQVM *v, const Value &inst, Value &key, Value &val);  // foreach over an instance
void init_object_delegates(SQVM *v);  // tables' delegates, classes, instances, weak references
Table *delegate_table(SQVM *v, VT t);  // the type's default delegate, made when missing

// sqthread.cpp: generators and threads
Value new_generator(SQVM *v, Closure *cl, uint32_t base);
// Runs g from where it stopped in a new frame; its yields go to stack[dest]. In a foreach
// (foreach_jump != 0) a yield also moves the caller's pc by foreach_jump.
void resume_generator(SQVM *v, const Value &g, uint32_t dest, int32_t foreach_jump);
void yield_generator(SQVM *v, const Value &val);
size_t thread_bytes(size_t stack_slots, size_t nframes);  // what a thread's state takes
void register_thread_lib(SQVM *v);

// sqcompiler.cpp: compiles a whole script into a vararg function prototype.
Proto *compile(SQVM *v, std::u16string_view src, std::u16string_view source_name);

// sqlib.cpp
void register_base_lib(SQVM *v);
void register_native(SQVM *v, Table *t, const char *name, SQFUNCTION fn, int32_t nparams);
// Tells every built-in method which types it serves, so that `"s".len.call(5)` is refused.
void seal_delegates(SQVM *v);
[[noreturn]] void bad_this(SQVM *v, uint32_t types, const Value &self);
SQInteger native_tostring(HSQUIRRELVM v);  // x.tostring(), with _tostring
void register_string_lib(SQVM *v, Table *t);
void register_math_lib(SQVM *v, Table *t);
void init_delegates(SQVM *v);
// sqio.cpp
void register_io_lib(SQVM *v, Table *t);
bool read_source_file(std::u16string_view path, std::u16string &out, bool &bytecode);
Value compile_value(SQVM *v, std::u16string_view src, std::u16string_view name, bool print_error);

// API entry points never let an engine exception reach the host.
template <class F>
SQRESULT guarded(SQVM *v, F &&f) {
    try {
        return f();
    } catch (ScriptError &) {
        return SQ_ERROR;
    } catch (std::bad_alloc &) {
        v->last_error = v->oom_error;
        return SQ_ERROR;
    }
}

// Argument helpers for natives (stack index 1 = this).
SQInteger argc(SQVM *v);
Value &arg(SQVM *v, SQInteger i);
int32_t arg_int(SQVM *v, SQInteger i);
float arg_float(SQVM *v, SQInteger i);
String *arg_str(SQVM *v, SQInteger i);
SQInteger ret(SQVM *v, const Value &val);

}  // namespace sq

#endif
