// Classes and instances, table delegates, and the metamethods both of them honour: an
// instance takes them from its class, a table from its delegate.
#include "sqcore.h"

#include <algorithm>

namespace sq {

namespace {

const char *const kMetaNames[MT_COUNT] = {
    "_set", "_get", "_newslot", "_delslot", "_add", "_sub", "_mul", "_div", "_modulo", "_unm",
    "_typeof", "_cmp", "_call", "_cloned", "_nexti", "_tostring", "_inherited", "_newmember",
};

// A metamethod that throws null reports "not found" (for _get and _set only).
bool try_meta(SQVM *v, const Value &fn, const Value &self, const Value *args, uint32_t nargs, Value &out) {
    try {
        out = call_meta(v, fn, self, args, nargs);
        return true;
    } catch (ScriptError &) {
        if (v->aborting || !v->last_error.is_null()) throw;  // a stop by the hook is no "not found"
        return false;
    }
}

// t, its delegate, that one's delegate, ...
std::vector<Value> delegate_chain(SQVM *v, const Value &t) {
    std::vector<Value> chain;
    for (Value c = t; c.t == VT::Table; c = c.tab()->delegate) chain.push_back(c);
    v->charge(chain.size());
    return chain;
}

Class *klass(const Value &c) { return c.cls(); }
Class *base_of(const Class *k) { return k->base.is_null() ? nullptr : k->base.cls(); }

const ClassMember *find_member(const Class *k, const Value &key) {
    Value *ix = k->members.tab()->find(key);
    return ix ? &k->slots[size_t(ix->i)] : nullptr;
}

// A script function stored into a class gets its own copy, whose `base` is the class's base.
Value bind_to(SQVM *v, const Class *k, const Value &fn) {
    if (fn.t != VT::Closure) return fn;
    Value c = copy_function(v, fn);
    c.clo()->base = k->base;
    return c;
}

enum class Kind { Field, Method, Static };

void put_member(SQVM *v, Class *k, const Value &key, const Value &val, Kind kind, const Value *attrs) {
    Table *members = k->members.tab();
    size_t at;
    if (Value *ix = members->find(key)) {
        at = size_t(ix->i);
    } else {
        at = k->slots.size();
        v->account(k, sizeof(Class) + (at + 1) * sizeof(ClassMember));
        k->slots.emplace_back();
        try {
            members->set(key, Value::integer(int32_t(at)));
        } catch (...) {
            k->slots.pop_back();
            throw;
        }
    }
    Value stored = kind == Kind::Field ? val : bind_to(v, k, val);
    ClassMember &m = k->slots[at];
    if (kind == Kind::Field) {
        if (m.field == kNotField) m.field = k->nfields++;
    } else {
        m.field = kNotField;
    }
    m.value = std::move(stored);
    m.is_static = kind == Kind::Static;
    if (attrs) m.attrs = *attrs;
}

// A metamethod member: only functions count, and they may change even after the lock.
bool put_meta(SQVM *v, Class *k, const Value &key, const Value &val) {
    int mi = meta_index(v, key);
    if (mi < 0) return false;
    if (is_function(val)) {
        Value bound = bind_to(v, k, val);
        k->metas[mi] = std::move(bound);
    }
    return true;
}

[[noreturn]] void locked_error(SQVM *v) { v->raise(u"trying to modify a class that has already been instantiated"); }

// newmember, rawnewmember and the declarations of a class body
void add_member(SQVM *v, Class *k, const Value &key, const Value &val, const Value &attrs, bool is_static) {
    if (k->locked) locked_error(v);
    if (key.is_null()) v->raise(u"null cannot be used as index");
    if (put_meta(v, k, key, val)) return;
    Kind kind;
    if (is_static) {
        const ClassMember *m = find_member(k, key);
        kind = m && m->field != kNotField ? Kind::Field : Kind::Static;  // a field stays one
    } else {
        kind = is_function(val) ? Kind::Method : Kind::Field;
    }
    put_member(v, k, key, val, kind, &attrs);
}

Value instantiate(SQVM *v, const Value &c) {
    Class *k = klass(c);
    for (Class *b = k; b && !b->locked; b = base_of(b)) b->locked = true;  // and its bases (once)
    auto *in = new Instance(v);
    Value iv(in);
    v->account(in, sizeof(Instance) + size_t(k->nfields) * sizeof(Value));
    in->cls = c;
    in->fields.resize(k->nfields);
    v->charge(k->slots.size());
    for (const ClassMember &m : k->slots)
        if (m.field < k->nfields) in->fields[m.field] = m.value;  // defaults are shared, not copied
    return iv;
}

// A native called where no suspend may happen (constructors, _call): refuse it.
void no_suspend(SQVM *v) {
    if (!v->suspend_pending) return;
    v->suspend_pending = false;
    v->raise(u"cannot suspend through native calls/metamethods");
}

}  // namespace

int meta_index(SQVM *v, const Value &key) {
    if (key.t != VT::String || key.str()->len < 2 || key.str()->data[0] != '_') return -1;
    for (int i = 0; i < MT_COUNT; ++i)
        if (v->meta_names[i].str()->view() == key.str()->view()) return i;
    return -1;
}

const Value *find_meta(SQVM *v, const Value &obj, Meta m) {
    if (obj.t == VT::Instance) {
        const Value &f = obj.inst()->klass()->metas[m];
        return f.is_null() ? nullptr : &f;
    }
    if (obj.t == VT::Table) {
        const Value &d = obj.tab()->delegate;  // taken raw from the immediate delegate only
        if (d.t != VT::Table) return nullptr;
        Value *f = d.tab()->find(v->meta_names[m]);
        return f && is_function(*f) ? f : nullptr;
    }
    return nullptr;
}

Value call_meta(SQVM *v, const Value &fn, const Value &self, const Value *args, uint32_t nargs) {
    Value all[5];
    all[0] = self;
    for (uint32_t i = 0; i < nargs && i < 4; ++i) all[i + 1] = args[i];
    return v->call_or_throw(fn, all, nargs + 1);
}

// ------------------------------------------------------------------ tables with a delegate

// Own slots, the delegates' slots, the table methods, then _get level by level from the
// deepest (a miss in a delegate asks that delegate's own delegate first).
bool table_get(SQVM *v, const Value &t, const Value &key, Value &out) {
    Value self = t, k = key;
    for (Value c = self; c.t == VT::Table; c = c.tab()->delegate) {
        if (Value *r = c.tab()->find(k)) {
            load_slot(out, *r);
            return true;
        }
    }
    if (delegate_get(v, self, k, out)) return true;
    std::vector<Value> chain = delegate_chain(v, self);
    for (size_t i = chain.size() - 1; i-- > 0;)
        if (const Value *m = find_meta(v, chain[i], MT_GET))
            if (try_meta(v, *m, chain[i], &k, 1, out)) return true;
    return false;
}

// `=`: the slot is written where it is found (in a delegate too), else _set decides.
bool table_set(SQVM *v, const Value &t, const Value &key, const Value &val) {
    for (Value c = t; c.t == VT::Table; c = c.tab()->delegate) {
        if (Value *r = c.tab()->find(key)) {
            *r = val;
            return true;
        }
    }
    Value args[2] = {key, val};
    std::vector<Value> chain = delegate_chain(v, t);
    Value ignored;
    for (size_t i = chain.size() - 1; i-- > 0;)
        if (const Value *m = find_meta(v, chain[i], MT_SET))
            if (try_meta(v, *m, chain[i], args, 2, ignored)) return true;
    return false;
}

// ------------------------------------------------------------------ classes and instances

bool class_get(SQVM *v, const Value &c, const Value &key, Value &out) {
    if (const ClassMember *m = find_member(klass(c), key)) {
        load_slot(out, m->value);
        return true;
    }
    return delegate_get(v, c, key, out);
}

// Members, then _get, then the instance methods (getclass, rawget, ...).
bool instance_get(SQVM *v, const Value &inst, const Value &key, Value &out) {
    Instance *in = inst.inst();
    if (const ClassMember *m = find_member(in->klass(), key)) {
        load_slot(out, m->field < in->fields.size() ? in->fields[m->field] : m->value);
        return true;
    }
    Value self = inst;
    if (const Value *m = find_meta(v, self, MT_GET)) {
        Value k = key;
        if (try_meta(v, *m, self, &k, 1, out)) return true;
    }
    return delegate_get(v, self, key, out);
}

// Only fields are assignable; methods, statics and unknown keys go to _set.
bool instance_set(SQVM *v, const Value &inst, const Value &key, const Value &val) {
    Instance *in = inst.inst();
    const ClassMember *m = find_member(in->klass(), key);
    if (m && m->field < in->fields.size()) {
        in->fields[m->field] = val;
        return true;
    }
    Value self = inst, args[2] = {key, val}, ignored;
    if (const Value *f = find_meta(v, self, MT_SET)) return try_meta(v, *f, self, args, 2, ignored);
    return false;
}

// `A.k <- v`: a function becomes a method (also after the lock), anything else a field.
void class_newslot(SQVM *v, const Value &c, const Value &key, const Value &val) {
    Class *k = klass(c);
    if (key.is_null()) v->raise(u"null cannot be used as index");
    if (put_meta(v, k, key, val)) return;
    bool fn = is_function(val);
    if (k->locked && !fn) locked_error(v);
    put_member(v, k, key, val, fn ? Kind::Method : Kind::Field, nullptr);
}

bool delete_slot(SQVM *v, const Value &obj, const Value &key, Value &out) {
    switch (obj.t) {
    case VT::Table:
    case VT::Instance:
        if (const Value *m = find_meta(v, obj, MT_DELSLOT)) {  // every delete, the slot stays
            Value self = obj, k = key;
            out = call_meta(v, *m, self, &k, 1);
            return true;
        }
        if (obj.t == VT::Instance) v->raise(u"cannot delete a slot from instance");
        if (!obj.tab()->remove(key, &out)) missing_index(v, key);
        return true;
    case VT::Class: v->raise(u"attempt to delete a slot from a class");
    default: return false;
    }
}

bool has_member(const Value &obj, const Value &key) {
    const Class *k = obj.t == VT::Class ? obj.cls() : obj.inst()->klass();
    return find_member(k, key) != nullptr;
}

bool instance_of(SQVM *v, const Value &x, const Value &c) {
    if (c.t != VT::Class)
        v->raise(u"cannot apply instanceof between a " + ascii(type_name(c)) + u" and a " + ascii(type_name(x)));
    if (x.t != VT::Instance) return false;
    for (const Class *k = x.inst()->klass(); k; k = base_of(k)) {
        v->charge(1);
        if (k == c.cls()) return true;
    }
    return false;
}

// The base's members are copied now: members added to the base later stay out.
Value new_class(SQVM *v, const Value &base_ref, const Value &attrs_ref) {
    Value base = base_ref, attrs = attrs_ref;
    if (!base.is_null() && base.t != VT::Class) v->raise(u"trying to inherit from a " + ascii(type_name(base)));
    auto *k = new Class(v);
    Value kv(k);
    v->account(k, sizeof(Class));
    k->members = Value(new_table(v));
    if (!base.is_null()) {
        const Class *b = base.cls();
        k->base = base;
        v->account(k, sizeof(Class) + b->slots.size() * sizeof(ClassMember));
        v->charge(b->slots.size());
        k->slots = b->slots;
        k->nfields = b->nfields;
        for (const Table::Node &n : b->members.tab()->nodes)
            if (!n.key.is_null()) k->members.tab()->set(n.key, n.val);
        std::copy(std::begin(b->metas), std::end(b->metas), std::begin(k->metas));
    }
    k->attrs = attrs;
    if (!base.is_null() && !k->metas[MT_INHERITED].is_null())
        call_meta(v, k->metas[MT_INHERITED], kv, &attrs, 1);  // before the new members
    return kv;
}

void declare_member(SQVM *v, const Value &c, const Value &key, const Value &val, const Value &attrs, bool is_static) {
    Value kv = c;
    Class *k = klass(kv);
    if (k->locked) locked_error(v);
    if (!k->metas[MT_NEWMEMBER].is_null()) {  // it decides; the member is not added
        Value args[4] = {key, val, attrs, Value::boolean(is_static)};
        call_meta(v, k->metas[MT_NEWMEMBER], kv, args, 4);
        return;
    }
    add_member(v, k, key, val, attrs, is_static);
}

// ------------------------------------------------------------------ conversions

Value clone_value(SQVM *v, const Value &a) {
    Value src = a;
    Value copy;
    switch (src.t) {
    case VT::Table: {
        Table *t = new_table(v);
        copy = Value(t);
        for (const Table::Node &n : src.tab()->nodes)
            if (!n.key.is_null()) t->set(n.key, n.val);
        t->delegate = src.tab()->delegate;
        break;
    }
    case VT::Array: {
        Array *na = new_array(v, src.arr()->items.size());
        copy = Value(na);
        na->items = src.arr()->items;
        return copy;
    }
    case VT::Instance: {
        auto *in = new Instance(v);
        copy = Value(in);
        v->account(in, sizeof(Instance) + src.inst()->fields.size() * sizeof(Value));
        v->charge(src.inst()->fields.size());
        in->cls = src.inst()->cls;
        in->fields = src.inst()->fields;
        break;
    }
    case VT::File:
    case VT::Blob: return src;
    default: v->raise(u"cloning a " + ascii(type_name(src)));
    }
    if (const Value *m = find_meta(v, copy, MT_CLONED)) call_meta(v, *m, copy, &src, 1);  // on the copy
    return copy;
}

Value type_of(SQVM *v, const Value &a) {
    Value self = a;
    if (const Value *m = find_meta(v, self, MT_TYPEOF)) return call_meta(v, *m, self, nullptr, 0);
    return v->type_names[size_t(self.t)];
}

// A _tostring that returns something else than a string is ignored.
std::u16string text_of(SQVM *v, const Value &a) {
    Value self = a;
    if (const Value *m = find_meta(v, self, MT_TOSTRING)) {
        Value r = call_meta(v, *m, self, nullptr, 0);
        if (r.t == VT::String) return std::u16string(r.str()->view());
    }
    return to_text(self);
}

bool next_member(SQVM *v, const Value &inst, Value &key, Value &val) {
    Value self = inst, prev = key;
    const Value *m = find_meta(v, self, MT_NEXTI);
    if (!m) v->raise(u"_nexti failed");
    Value next = call_meta(v, *m, self, &prev, 1);
    if (next.is_null()) return false;
    if (!get_slot(v, self, next, val)) v->raise(u"_nexti returned an invalid idx");
    key = std::move(next);
    return true;
}

// ------------------------------------------------------------------ built-in methods

namespace {

Class *self_class(SQVM *v) { return arg(v, 1).cls(); }
Instance *self_instance(SQVM *v) { return arg(v, 1).inst(); }

SQInteger tab_setdelegate(HSQUIRRELVM v) {
    const Value &d = arg(v, 2);
    if (!d.is_null() && d.t != VT::Table)
        v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(d)) + u"' ; expected: 'null|table'");
    Value self = arg(v, 1);
    for (Value c = d; c.t == VT::Table; c = c.tab()->delegate) {
        v->charge(1);
        if (c.o == self.o) v->raise(u"delagate cycle");
    }
    self.tab()->delegate = arg(v, 2);
    return ret(v, self);
}
SQInteger tab_getdelegate(HSQUIRRELVM v) { return ret(v, arg(v, 1).tab()->delegate); }

SQInteger any_weakref(HSQUIRRELVM v) { return ret(v, weak_ref(v, arg(v, 1))); }
SQInteger weak_ref_target(HSQUIRRELVM v) { return ret(v, weak_target(arg(v, 1))); }

// the value of a member, for rawget
SQInteger member_or_error(SQVM *v, const Class *k, const Instance *in) {
    const ClassMember *m = find_member(k, arg(v, 2));
    if (!m) v->raise(u"the index doesn't exist");
    Value out;
    load_slot(out, in && m->field < in->fields.size() ? in->fields[m->field] : m->value);
    return ret(v, out);
}

SQInteger class_rawget(HSQUIRRELVM v) { return member_or_error(v, self_class(v), nullptr); }
SQInteger class_rawin(HSQUIRRELVM v) { return ret(v, Value::boolean(has_member(arg(v, 1), arg(v, 2)))); }
// After the lock only functions are taken; other values are silently ignored.
SQInteger class_rawset(HSQUIRRELVM v) {
    if (self_class(v)->locked && !is_function(arg(v, 3))) return 0;
    Value self = arg(v, 1);
    class_newslot(v, self, arg(v, 2), arg(v, 3));
    return 0;
}
SQInteger class_getbase(HSQUIRRELVM v) { return ret(v, self_class(v)->base); }
SQInteger class_instance(HSQUIRRELVM v) { return ret(v, instantiate(v, arg(v, 1))); }

// newmember(key, value[, attributes[, static]])
SQInteger class_member(HSQUIRRELVM v, bool raw) {
    if (argc(v) > 5) v->raise(u"wrong number of parameters");
    Value self = arg(v, 1), key = arg(v, 2), val = arg(v, 3);
    Value attrs = argc(v) >= 4 ? arg(v, 4) : Value();
    bool is_static = argc(v) >= 5 && truthy(arg(v, 5));
    if (raw) add_member(v, self_class(v), key, val, attrs, is_static);
    else declare_member(v, self, key, val, attrs, is_static);
    return 0;
}
SQInteger class_newmember(HSQUIRRELVM v) { return class_member(v, false); }
SQInteger class_rawnewmember(HSQUIRRELVM v) { return class_member(v, true); }

// The attribute slot of a member (null: the class's own); metamethods have none.
Value *attributes_of(SQVM *v) {
    Class *k = self_class(v);
    const Value &name = arg(v, 2);
    if (name.is_null()) return &k->attrs;
    Value *ix = k->members.tab()->find(name);
    if (!ix) v->raise(u"wrong index");
    return &k->slots[size_t(ix->i)].attrs;
}
SQInteger class_getattributes(HSQUIRRELVM v) { return ret(v, *attributes_of(v)); }
SQInteger class_setattributes(HSQUIRRELVM v) {
    Value *slot = attributes_of(v);
    Value old = *slot;
    *slot = arg(v, 3);
    return ret(v, old);
}

SQInteger inst_getclass(HSQUIRRELVM v) { return ret(v, self_instance(v)->cls); }
SQInteger inst_rawget(HSQUIRRELVM v) { return member_or_error(v, self_instance(v)->klass(), self_instance(v)); }
SQInteger inst_rawin(HSQUIRRELVM v) { return class_rawin(v); }
SQInteger inst_rawset(HSQUIRRELVM v) {
    Instance *in = self_instance(v);
    const ClassMember *m = find_member(in->klass(), arg(v, 2));
    if (!m || m->field >= in->fields.size()) missing_index(v, arg(v, 2));  // fields only
    in->fields[m->field] = arg(v, 3);
    return 0;
}

}  // namespace

Table *delegate_table(SQVM *v, VT t) {
    if (v->deleg[size_t(t)].t != VT::Table) v->deleg[size_t(t)] = Value(new_table(v));
    return v->deleg[size_t(t)].tab();
}

void init_object_delegates(SQVM *v) {
    for (int i = 0; i < MT_COUNT; ++i) v->meta_names[i] = Value(new_string(v, kMetaNames[i]));
    v->ctor_name = Value(new_string(v, "constructor"));

    // every type but null has weakref()
    for (VT t : {VT::Int, VT::Bool, VT::String, VT::Table, VT::Array, VT::Closure, VT::UserPtr, VT::Class,
                 VT::Instance, VT::Generator, VT::Thread, VT::WeakRef})
        register_native(v, delegate_table(v, t), "weakref", any_weakref, 1);

    Table *tab = delegate_table(v, VT::Table);
    register_native(v, tab, "setdelegate", tab_setdelegate, 2);
    register_native(v, tab, "getdelegate", tab_getdelegate, 1);

    Table *cls = delegate_table(v, VT::Class);
    register_native(v, cls, "getattributes", class_getattributes, 2);
    register_native(v, cls, "setattributes", class_setattributes, 3);
    register_native(v, cls, "getbase", class_getbase, 1);
    register_native(v, cls, "instance", class_instance, 1);
    register_native(v, cls, "newmember", class_newmember, -3);
    register_native(v, cls, "rawnewmember", class_rawnewmember, -3);
    register_native(v, cls, "rawget", class_rawget, 2);
    register_native(v, cls, "rawin", class_rawin, 2);
    register_native(v, cls, "rawset", class_rawset, 3);
    register_native(v, cls, "tostring", native_tostring, 1);

    Table *inst = delegate_table(v, VT::Instance);
    register_native(v, inst, "getclass", inst_getclass, 1);
    register_native(v, inst, "rawget", inst_rawget, 2);
    register_native(v, inst, "rawin", inst_rawin, 2);
    register_native(v, inst, "rawset", inst_rawset, 3);
    register_native(v, inst, "tostring", native_tostring, 1);

    Table *weak = delegate_table(v, VT::WeakRef);
    register_native(v, weak, "ref", weak_ref_target, 1);
    register_native(v, weak, "tostring", native_tostring, 1);
}

}  // namespace sq

using namespace sq;

// Classes instantiate (then run their constructor); instances and tables use _call.
bool SQVM::call_object(const Value &fn_ref, uint32_t base, uint32_t nargs, uint8_t flags, Value *out) {
    Value fn = fn_ref;
    if (fn.t == VT::Class) {
        Value inst = instantiate(this, fn);
        Value ctor;
        if (const ClassMember *m = find_member(fn.cls(), ctor_name)) load_slot(ctor, m->value);
        *out = inst;
        if (!is_function(ctor)) return false;  // no constructor: the arguments are ignored
        stack[base] = std::move(inst);
        if (ctor.t == VT::Closure) return setup_frame(ctor.clo(), base, nargs, flags | FR_CTOR);
        Value ignored;
        call_native(ctor.nat(), base, nargs, ignored);
        no_suspend(this);
        return false;
    }
    if (const Value *m = find_meta(this, fn, MT_CALL)) {
        // _call(env, args...): `this` becomes the object, the environment the first argument
        Value callee = *m;
        ensure_stack(base + nargs + 1);
        for (uint32_t k = nargs; k > 0; --k) stack[base + k] = std::move(stack[base + k - 1]);
        stack[base] = fn;
        if (callee.t == VT::Closure) {
            if (setup_frame(callee.clo(), base, nargs + 1, flags)) return true;
            *out = std::move(stack[base]);
            return false;
        }
        call_native(callee.nat(), base, nargs + 1, *out);
        no_suspend(this);
        return false;
    }
    raise(u"attempt to call '" + ascii(type_name(fn)) + u"'");
}
