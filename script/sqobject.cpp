// Object lifetime, strings, tables, arrays and the text forms of values.
#include "sqcore.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace sq {

Object::Object(VT t, SQVM *v) : type(t), vm(v) {
    next = v->objects;
    if (next) next->prev = this;
    v->objects = this;
}

static void unlink(Object *o) {
    SQVM *v = o->vm;
    if (o->prev) o->prev->next = o->next;
    else v->objects = o->next;
    if (o->next) o->next->prev = o->prev;
    v->heap -= o->accounted;
}

// Closes the outers of a list (they point into memory about to go) and drops the list.
static void close_outer_list(Outer *o) {
    while (o) {
        Outer *next = o->next_open;
        o->close();
        o->next_open = nullptr;
        release_object(o);
        o = next;
    }
}

// Frees one object; children it releases land on the dying list instead of recursing,
// so dropping a million-long chain of tables does not exhaust the C stack.
static void destroy(Object *o) {
    unlink(o);
    if (!o->vm->closing) {  // sq_close frees weak references and targets in any order
        if (o->weak) o->weak->target = nullptr;
        if (o->type == VT::WeakRef && static_cast<WeakRef *>(o)->target) static_cast<WeakRef *>(o)->target->weak = nullptr;
    }
    switch (o->type) {
    case VT::String: {
        auto *s = static_cast<String *>(o);
        if (s->data != s->inl) std::free(s->data);
        s->~String();
        ::operator delete(s);
        return;
    }
    case VT::Table: delete static_cast<Table *>(o); return;
    case VT::Array: delete static_cast<Array *>(o); return;
    case VT::Closure: {
        auto *c = static_cast<Closure *>(o);
        if (!c->vm->closing) {
            for (Outer *u : c->outers) release_object(u);
            release_object(c->proto);
        }
        delete c;
        return;
    }
    case VT::Native: delete static_cast<Native *>(o); return;
    case VT::Proto: delete static_cast<Proto *>(o); return;
    case VT::Outer: delete static_cast<Outer *>(o); return;
    case VT::File: {
        auto *f = static_cast<File *>(o);
        if (f->fp && f->owns) std::fclose(f->fp);
        delete f;
        return;
    }
    case VT::Blob: delete static_cast<Blob *>(o); return;
    case VT::Class: delete static_cast<Class *>(o); return;
    case VT::Instance: delete static_cast<Instance *>(o); return;
    case VT::WeakRef: delete static_cast<WeakRef *>(o); return;
    case VT::Generator: {
        auto *g = static_cast<Generator *>(o);
        if (!g->vm->closing) close_outer_list(g->outers);
        delete g;
        return;
    }
    case VT::Thread: {
        auto *t = static_cast<Thread *>(o);
        if (!t->vm->closing) close_outer_list(t->st.open_outers);
        delete t;
        return;
    }
    default: return;
    }
}

void release_object(Object *o) {
    if (--o->rc != 0) return;
    SQVM *v = o->vm;
    if (v->closing) return;  // sq_close frees everything in one sweep
    v->dying.push_back(o);
    if (v->freeing) return;
    v->freeing = true;
    while (!v->dying.empty()) {
        Object *d = v->dying.back();
        v->dying.pop_back();
        destroy(d);
    }
    v->freeing = false;
}

static void forget(Value &v) {
    v.t = VT::Null;
    v.o = nullptr;
}

// sq_close: cycles may survive reference counting, so every object still alive is freed in
// one sweep, after all references between them have been forgotten.
void free_all_objects(SQVM *v) {
    for (Object *o = v->objects; o; o = o->next) {
        switch (o->type) {
        case VT::Table:
            for (auto &n : static_cast<Table *>(o)->nodes) {
                forget(n.key);
                forget(n.val);
            }
            forget(static_cast<Table *>(o)->delegate);
            break;
        case VT::Array:
            for (auto &x : static_cast<Array *>(o)->items) forget(x);
            break;
        case VT::Closure:
            for (auto &x : static_cast<Closure *>(o)->defaults) forget(x);
            forget(static_cast<Closure *>(o)->base);
            forget(static_cast<Closure *>(o)->env);
            break;
        case VT::Native:
            for (auto &x : static_cast<Native *>(o)->free) forget(x);
            forget(static_cast<Native *>(o)->env);
            break;
        case VT::Class: {
            auto *c = static_cast<Class *>(o);
            forget(c->base);
            forget(c->members);
            forget(c->attrs);
            for (auto &m : c->slots) {
                forget(m.value);
                forget(m.attrs);
            }
            for (auto &x : c->metas) forget(x);
            break;
        }
        case VT::Instance:
            forget(static_cast<Instance *>(o)->cls);
            for (auto &x : static_cast<Instance *>(o)->fields) forget(x);
            break;
        case VT::Generator:
            forget(static_cast<Generator *>(o)->closure);
            for (auto &x : static_cast<Generator *>(o)->regs) forget(x);
            break;
        case VT::Thread: {
            auto *t = static_cast<Thread *>(o);
            forget(t->fn);
            for (auto &x : t->st.stack) forget(x);
            for (auto &f : t->st.frames) forget(f.hold);
            break;
        }
        case VT::Proto: {
            auto *p = static_cast<Proto *>(o);
            for (auto &x : p->consts) forget(x);
            for (auto &x : p->protos) forget(x);
            for (auto &x : p->names) forget(x);
            forget(p->name);
            forget(p->source);
            break;
        }
        case VT::Outer: forget(static_cast<Outer *>(o)->closed); break;
        default: break;
        }
    }
    while (v->objects) destroy(v->objects);
}

// ---------------------------------------------------------------- strings

void check_string_length(SQVM *v, size_t len) {
    if (len > kMaxStringLength) v->raise(u"string too long (limit 16M characters)");
}

String *alloc_string(SQVM *v, uint32_t len) {
    check_string_length(v, len);
    v->charge(len);
    size_t bytes = sizeof(String) + size_t(len) * sizeof(char16_t);
    void *mem = ::operator new(bytes);
    auto *s = new (mem) String(v);
    s->len = len;
    s->cap = len + 1;
    s->data[len] = 0;
    v->account(s, bytes);
    return s;
}

String *new_string(SQVM *v, std::u16string_view t) {
    String *s = alloc_string(v, uint32_t(std::min<size_t>(t.size(), kMaxStringLength + 1)));
    if (!t.empty()) std::memcpy(s->data, t.data(), t.size() * sizeof(char16_t));
    return s;
}

String *new_string(SQVM *v, const char *a) { return new_string(v, ascii(a)); }

String *concat(SQVM *v, std::u16string_view a, std::u16string_view b) {
    check_string_length(v, a.size() + b.size());
    String *s = alloc_string(v, uint32_t(a.size() + b.size()));
    if (!a.empty()) std::memcpy(s->data, a.data(), a.size() * 2);
    if (!b.empty()) std::memcpy(s->data + a.size(), b.data(), b.size() * 2);
    return s;
}

// Only for a string nobody else can see (reference count 1): amortised growth makes
// building a string piece by piece linear instead of quadratic.
void append_in_place(String *s, std::u16string_view b) {
    size_t n = size_t(s->len) + b.size();
    check_string_length(s->vm, n);
    s->vm->charge(b.size());
    if (n + 1 > s->cap) {
        size_t cap = std::max<size_t>(n + 1, size_t(s->cap) * 2);
        if (cap > kMaxStringLength + 1) cap = kMaxStringLength + 1;
        size_t extra = sizeof(String) + cap * 2;
        s->vm->account(s, extra);
        auto *d = static_cast<char16_t *>(std::malloc(cap * 2));
        if (!d) throw std::bad_alloc();
        std::memcpy(d, s->data, size_t(s->len) * 2);
        if (s->data != s->inl) std::free(s->data);
        s->data = d;
        s->cap = uint32_t(cap);
    }
    if (!b.empty()) std::memmove(s->data + s->len, b.data(), b.size() * 2);
    s->len = uint32_t(n);
    s->data[n] = 0;
    s->hashed = false;
}

std::u16string ascii(const char *s) {
    std::u16string r;
    while (*s) r.push_back(char16_t(uint8_t(*s++)));
    return r;
}

std::u16string from_utf8(const std::string &s) {
    std::u16string r;
    r.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { r.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + size_t(k) >= n || (uint8_t(s[i + k]) & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
        }
        if (!ok) { r.push_back(0xFFFD); ++i; continue; }
        i += size_t(extra) + 1;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            r.push_back(char16_t(0xD800 + (cp >> 10)));
            r.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else if (cp > 0x10FFFF) {
            r.push_back(0xFFFD);
        } else {
            r.push_back(char16_t(cp));
        }
    }
    return r;
}

std::string to_utf8(std::u16string_view s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) r.push_back(char(c));
        else if (c < 0x800) { r.push_back(char(0xC0 | (c >> 6))); r.push_back(char(0x80 | (c & 0x3F))); }
        else if (c < 0x10000) {
            r.push_back(char(0xE0 | (c >> 12)));
            r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(char(0x80 | (c & 0x3F)));
        } else {
            r.push_back(char(0xF0 | (c >> 18)));
            r.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return r;
}

std::u16string float_text(float f) {
    CNumericLocale c;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", double(f));
    return ascii(buf);
}

static std::u16string int_text(int32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    return ascii(buf);
}

std::u16string to_text(const Value &v) {
    switch (v.t) {
    case VT::Null: return u"(null : 0x(nil))";
    case VT::Int: return int_text(v.i);
    case VT::Float: return float_text(v.f);
    case VT::Bool: return v.b ? u"true" : u"false";
    case VT::String: return std::u16string(v.str()->view());
    default: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "(%s : 0x%p)", type_name(v), static_cast<void *>(v.o));
        return ascii(buf);
    }
    }
}

const char *type_name(const Value &v) { return type_name(v.t); }

const char *type_name(VT t) {
    switch (t) {
    case VT::Null: return "null";
    case VT::Int: return "integer";
    case VT::Float: return "float";
    case VT::Bool: return "bool";
    case VT::UserPtr: return "userdata";
    case VT::String: return "string";
    case VT::Table: return "table";
    case VT::Array: return "array";
    case VT::Closure:
    case VT::Native: return "function";
    case VT::File: return "file";
    case VT::Blob: return "blob";
    case VT::Class: return "class";
    case VT::Instance: return "instance";
    case VT::Generator: return "generator";
    case VT::Thread: return "thread";
    case VT::WeakRef: return "weakref";
    default: return "userdata";
    }
}

const char *raw_type_name(const Value &v) {
    if (v.t == VT::File || v.t == VT::Blob) return "instance";
    return type_name(v);
}

std::u16string key_text(const Value &v) {
    switch (v.t) {
    case VT::Int:
    case VT::Float:
    case VT::String: return to_text(v);
    default: return ascii(type_name(v));
    }
}

SQObjectType api_type(VT t) {
    switch (t) {
    case VT::Null: return OT_NULL;
    case VT::Int: return OT_INTEGER;
    case VT::Float: return OT_FLOAT;
    case VT::Bool: return OT_BOOL;
    case VT::UserPtr: return OT_USERPOINTER;
    case VT::String: return OT_STRING;
    case VT::Table: return OT_TABLE;
    case VT::Array: return OT_ARRAY;
    case VT::Closure: return OT_CLOSURE;
    case VT::Native: return OT_NATIVECLOSURE;
    case VT::Proto: return OT_FUNCPROTO;
    case VT::Outer: return OT_OUTER;
    case VT::File:
    case VT::Blob:
    case VT::Instance: return OT_INSTANCE;
    case VT::Class: return OT_CLASS;
    case VT::Generator: return OT_GENERATOR;
    case VT::Thread: return OT_THREAD;
    case VT::WeakRef: return OT_WEAKREF;
    }
    return OT_NULL;
}

// ---------------------------------------------------------------- tables

bool raw_equal(const Value &a, const Value &b) {
    if (a.t != b.t) return false;
    switch (a.t) {
    case VT::Null: return true;
    case VT::Int: return a.i == b.i;
    case VT::Float: return a.f == b.f || std::memcmp(&a.f, &b.f, sizeof a.f) == 0;  // a NaN equals itself
    case VT::Bool: return a.b == b.b;
    case VT::UserPtr: return a.p == b.p;
    case VT::String: return a.o == b.o || a.str()->view() == b.str()->view();
    default: return a.o == b.o;
    }
}


uint32_t value_hash(const Value &v) {
    switch (v.t) {
    case VT::Int: return mix_hash(uint32_t(v.i));
    case VT::Float: {
        uint32_t bits;
        float f = v.f == 0.0f ? 0.0f : v.f;
        std::memcpy(&bits, &f, 4);
        return mix_hash(bits ^ 0x9e3779b9u);
    }
    case VT::Bool: return v.b ? 0x51u : 0x52u;
    case VT::String: return v.str()->get_hash();
    default: {
        auto p = reinterpret_cast<uintptr_t>(v.o);
        return mix_hash(uint32_t(p) ^ uint32_t(uint64_t(p) >> 32));
    }
    }
}

Value *Table::find_str(std::u16string_view s) {
    if (count == 0) return nullptr;
    uint32_t h = 2166136261u;
    for (char16_t c : s) h = (h ^ c) * 16777619u;
    uint32_t mask = uint32_t(index.size() - 1);
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
        int32_t n = index[i];
        if (n == -1) return nullptr;
        if (n >= 0) {
            Node &nd = nodes[size_t(n)];
            if (nd.hash == h && nd.key.t == VT::String && nd.key.str()->view() == s) return &nd.val;
        }
    }
}

void Table::rebuild(size_t want) {
    size_t cap = 8;
    while (cap < want * 2) cap *= 2;
    vm->charge(cap);
    vm->account(this, sizeof(Table) + cap * sizeof(int32_t) + want * sizeof(Node));
    std::vector<Node> live;
    live.reserve(std::max<size_t>(want, count));
    for (Node &n : nodes)
        if (!n.key.is_null()) live.push_back(std::move(n));
    nodes.swap(live);
    index.assign(cap, -1);
    uint32_t mask = uint32_t(cap - 1);
    for (size_t k = 0; k < nodes.size(); ++k) {
        uint32_t i = nodes[k].hash & mask;
        while (index[i] != -1) i = (i + 1) & mask;
        index[i] = int32_t(k);
    }
    // Moved-from nodes release their (now null) values when `live` goes out of scope.
}

void Table::set(const Value &key, const Value &val) {
    if (Value *slot = find(key)) {
        *slot = val;
        return;
    }
    if (count >= kMaxTableSlots) vm->raise(u"table too big (limit 4M slots)");
    if ((nodes.size() + 1) * 2 > index.size()) rebuild(count + 1 + count / 2);
    uint32_t h = value_hash(key);
    uint32_t mask = uint32_t(index.size() - 1);
    uint32_t i = h & mask;
    while (index[i] >= 0) i = (i + 1) & mask;
    index[i] = int32_t(nodes.size());
    nodes.push_back(Node{key, val, h});
    ++count;
}

bool Table::remove(const Value &key, Value *old) {
    if (count == 0) return false;
    uint32_t h = value_hash(key);
    uint32_t mask = uint32_t(index.size() - 1);
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
        int32_t n = index[i];
        if (n == -1) return false;
        if (n >= 0) {
            Node &nd = nodes[size_t(n)];
            if (nd.hash == h && raw_equal(nd.key, key)) {
                Value k = std::move(nd.key), v = std::move(nd.val);
                nd.key.set_null();
                index[i] = -2;
                --count;
                if (old) *old = std::move(v);
                return true;
            }
        }
    }
}

void Table::clear() {
    std::vector<Node> gone;
    gone.swap(nodes);
    index.clear();
    count = 0;
    vm->account(this, sizeof(Table));
}

Table *new_table(SQVM *v) {
    auto *t = new Table(v);
    v->account(t, sizeof(Table));
    return t;
}

Array *new_array(SQVM *v, size_t n) {
    if (n > kMaxArrayLength) v->raise(u"array too big (limit 4M elements)");
    v->charge(n);
    auto *a = new Array(v);
    v->account(a, sizeof(Array) + n * sizeof(Value));
    a->items.resize(n);
    return a;
}

void array_resize(SQVM *v, Array *a, size_t n) {
    if (n > kMaxArrayLength) v->raise(u"array too big (limit 4M elements)");
    v->charge(std::max(n, a->items.size()));  // dropping elements is work too
    v->account(a, sizeof(Array) + std::max(n, a->items.capacity()) * sizeof(Value));
    a->items.resize(n);
}

void array_push(SQVM *v, Array *a, const Value &x) {
    size_t n = a->items.size();
    if (n == a->items.capacity()) {
        if (n >= kMaxArrayLength) v->raise(u"array too big (limit 4M elements)");
        size_t cap = std::max<size_t>(4, n * 2);
        v->charge(cap);
        v->account(a, sizeof(Array) + cap * sizeof(Value));
        a->items.reserve(cap);
    }
    a->items.push_back(x);
}

Value weak_ref(SQVM *v, const Value &x) {
    if (!is_ref(x.t)) return x;
    Object *o = x.o;
    if (!o->weak) {
        auto *w = new WeakRef(v);
        Value wv(w);
        v->account(w, sizeof(WeakRef));
        w->target = o;
        o->weak = w;
        return wv;
    }
    return Value(o->weak);
}

Value copy_function(SQVM *v, const Value &fn) {
    if (fn.t == VT::Native) {
        const Native *src = fn.nat();
        Native *n = new_native(v, src->fn, src->name, src->nparams);
        Value nv(n);
        n->free = src->free;
        n->env = src->env;
        return nv;
    }
    const Closure *src = fn.clo();
    auto *c = new Closure(v, src->proto);
    Value cv(c);
    v->account(c, sizeof(Closure) + src->outers.size() * 8 + src->defaults.size() * sizeof(Value));
    for (Outer *o : src->outers) {
        ++o->rc;
        c->outers.push_back(o);
    }
    c->defaults = src->defaults;
    c->base = src->base;
    c->env = src->env;
    return cv;
}

Native *new_native(SQVM *v, SQFUNCTION fn, const char *name, int32_t nparams) {
    auto *n = new Native(v, fn);
    n->name = name;
    n->nparams = nparams;
    v->account(n, sizeof(Native));
    return n;
}

}  // namespace sq
