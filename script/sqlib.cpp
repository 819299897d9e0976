// Base library, the default delegates (built-in methods of each type), and the string and
// math libraries.
#include "sqcore.h"
#include "sqstd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sq {

namespace {

void set_value(SQVM *v, Table *t, const char *name, const Value &val) {
    t->set(Value(new_string(v, name)), val);
}

Value str_value(SQVM *v, std::u16string_view s) { return Value(new_string(v, s)); }

bool is_c_space(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ------------------------------------------------------------------ base library

SQInteger base_print(HSQUIRRELVM v) {
    std::u16string s = text_of(v, arg(v, 2));
    if (v->printfn) v->printfn(v, u"%s", s.c_str());
    return 0;
}

SQInteger base_error(HSQUIRRELVM v) {
    std::u16string s = text_of(v, arg(v, 2));
    if (v->errorfn) v->errorfn(v, u"%s", s.c_str());
    return 0;
}

SQInteger base_assert(HSQUIRRELVM v) {
    if (!truthy(arg(v, 2))) v->raise(u"assertion failed");
    return 0;
}

SQInteger base_array(HSQUIRRELVM v) {
    if (argc(v) > 3) v->raise(u"wrong number of parameters");
    int32_t n = arg_int(v, 2);
    if (n < 0) v->raise(u"negative size");
    Array *a = new_array(v, size_t(n));
    Value av(a);
    if (argc(v) == 3)
        for (auto &x : a->items) x = arg(v, 3);
    return ret(v, av);
}

SQInteger base_type(HSQUIRRELVM v) { return ret(v, Value(new_string(v, raw_type_name(arg(v, 2))))); }
SQInteger base_getroottable(HSQUIRRELVM v) { return ret(v, v->root); }
SQInteger base_getconsttable(HSQUIRRELVM v) { return ret(v, v->consts); }
SQInteger base_collectgarbage(HSQUIRRELVM v) { return ret(v, Value::integer(0)); }

SQInteger base_compilestring(HSQUIRRELVM v) {
    if (argc(v) > 3) v->raise(u"wrong number of parameters");
    String *src = arg_str(v, 2);
    std::u16string name = argc(v) == 3 ? std::u16string(arg_str(v, 3)->view()) : u"unnamedbuffer";
    return ret(v, compile_value(v, src->view(), name, false));
}

// ------------------------------------------------------------------ numbers and bools

int32_t to_int(SQVM *v, const Value &x) {
    switch (x.t) {
    case VT::Int: return x.i;
    case VT::Float:
        return float_to_int(x.f);
    case VT::Bool: return x.b ? 1 : 0;
    default: v->raise(u"cannot convert");
    }
}

SQInteger num_tointeger(HSQUIRRELVM v) { return ret(v, Value::integer(to_int(v, arg(v, 1)))); }
SQInteger num_tofloat(HSQUIRRELVM v) {
    const Value &x = arg(v, 1);
    return ret(v, Value::number(x.t == VT::Bool ? (x.b ? 1.0f : 0.0f) : x.as_float()));
}
SQInteger any_tostring(HSQUIRRELVM v) { return ret(v, Value(new_string(v, text_of(v, arg(v, 1))))); }
SQInteger num_tochar(HSQUIRRELVM v) {
    char16_t c = char16_t(uint32_t(to_int(v, arg(v, 1))));
    return ret(v, str_value(v, std::u16string_view(&c, 1)));
}

// ------------------------------------------------------------------ strings

String *self_str(SQVM *v) { return arg(v, 1).str(); }

SQInteger str_len(HSQUIRRELVM v) { return ret(v, Value::integer(int32_t(self_str(v)->len))); }

bool is_dec_digit(char16_t c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at s[i]: sign, digits, fraction, and an exponent when digits
// follow its `e`; 0 without digits. No `inf`, `nan` or hex: the reference reads none of them.
size_t decimal_length(std::u16string_view s, size_t i) {
    size_t k = i, digits = 0;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    for (; k < s.size() && is_dec_digit(s[k]); ++k) ++digits;
    if (k < s.size() && s[k] == '.')
        for (++k; k < s.size() && is_dec_digit(s[k]); ++k) ++digits;
    if (!digits) return 0;
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        size_t e = k + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < s.size() && is_dec_digit(s[e])) {
            while (e < s.size() && is_dec_digit(s[e])) ++e;
            k = e;
        }
    }
    return k - i;
}

float decimal_value(std::u16string_view text) {
    std::string a(text.begin(), text.end());  // ASCII only
    CNumericLocale c;
    return std::strtof(a.c_str(), nullptr);
}

size_t skip_space(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && is_c_space(s[i])) ++i;
    return i;
}

// strtol with 32-bit bounds: sign, a `0x` for base 16 (and base 0, which also takes a
// leading 0 as octal), digits; out-of-range values saturate. False without digits.
bool parse_integer(std::u16string_view s, size_t i, int32_t base, int32_t &out) {
    if (base == 1 || base < 0 || base > 36) return false;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    auto digit = [](char16_t c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    };
    bool hex_prefix = i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && digit(s[i + 2]) < 16;
    if ((base == 16 || base == 0) && hex_prefix) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        base = i < s.size() && s[i] == '0' ? 8 : 10;
    }
    const uint64_t bound = neg ? 2147483648u : 2147483647u;
    uint64_t n = 0;
    size_t digits = 0;
    for (; i < s.size() && digit(s[i]) < base; ++i, ++digits) n = std::min(bound, n * uint64_t(base) + uint64_t(digit(s[i])));
    if (!digits) return false;
    out = int32_t(neg ? -int64_t(n) : int64_t(n));
    return true;
}

// Base 10 (the default) reads a decimal number and truncates it, so "1e3" is 1000 and
// "12.5" is 12; other bases read as strtol does. Both stop at the first character that
// does not fit.
SQInteger str_tointeger(HSQUIRRELVM v) {
    if (argc(v) > 2) v->raise(u"wrong number of parameters");
    int32_t base = argc(v) == 2 ? arg_int(v, 2) : 10;
    std::u16string_view s = self_str(v)->view();
    v->charge(s.size());
    size_t i = skip_space(s);
    if (base == 10) {
        std::u16string_view text = s.substr(i, decimal_length(s, i));
        if (text.find_first_of(u".eE") != std::u16string_view::npos)
            return ret(v, Value::integer(float_to_int(decimal_value(text))));
    }
    int32_t n;
    if (!parse_integer(s, i, base, n)) v->raise(u"cannot convert the string");
    return ret(v, Value::integer(n));
}

SQInteger str_tofloat(HSQUIRRELVM v) {
    std::u16string_view s = self_str(v)->view();
    v->charge(s.size());
    size_t i = skip_space(s);
    size_t n = decimal_length(s, i);
    if (!n) v->raise(u"cannot convert the string");
    return ret(v, Value::number(decimal_value(s.substr(i, n))));
}

bool slice_bounds(SQVM *v, int64_t len, int64_t &start, int64_t &end) {
    start = arg_int(v, 2);
    end = argc(v) >= 3 && !arg(v, 3).is_null() ? arg_int(v, 3) : len;
    if (start < 0) start += len;
    if (end < 0) end += len;
    if (start > end) v->raise(u"wrong indexes");
    if (start < 0 || end > len) v->raise(u"slice out of range");
    return true;
}

SQInteger str_slice(HSQUIRRELVM v) {
    if (argc(v) < 2 || argc(v) > 3) v->raise(u"wrong number of parameters");
    String *s = self_str(v);
    int64_t a, b;
    slice_bounds(v, s->len, a, b);
    return ret(v, str_value(v, s->view().substr(size_t(a), size_t(b - a))));
}

SQInteger str_find(HSQUIRRELVM v) {
    if (argc(v) < 2 || argc(v) > 3) v->raise(u"wrong number of parameters");
    String *s = self_str(v);
    String *sub = arg_str(v, 2);
    int64_t start = argc(v) == 3 ? arg_int(v, 3) : 0;
    if (start < 0 || start > int64_t(s->len)) return 0;
    v->charge(size_t(s->len) * std::min<size_t>(sub->len, 64));
    size_t r = s->view().find(sub->view(), size_t(start));
    if (r == std::u16string_view::npos) return 0;
    return ret(v, Value::integer(int32_t(r)));
}

SQInteger str_case(HSQUIRRELVM v, bool upper) {
    std::u16string s(self_str(v)->view());
    for (auto &c : s) {
        if (upper && c >= 'a' && c <= 'z') c = char16_t(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = char16_t(c + 32);
    }
    return ret(v, str_value(v, s));
}
SQInteger str_tolower(HSQUIRRELVM v) { return str_case(v, false); }
SQInteger str_toupper(HSQUIRRELVM v) { return str_case(v, true); }

// ------------------------------------------------------------------ tables

Table *self_tab(SQVM *v) { return arg(v, 1).tab(); }

SQInteger tab_len(HSQUIRRELVM v) { return ret(v, Value::integer(int32_t(self_tab(v)->count))); }
SQInteger tab_rawget(HSQUIRRELVM v) {
    Value *r = self_tab(v)->find(arg(v, 2));
    if (!r) v->raise(u"the index doesn't exist");
    Value out;
    load_slot(out, *r);  // a weak reference in a slot reads as its target
    return ret(v, out);
}
SQInteger tab_rawset(HSQUIRRELVM v) {
    if (arg(v, 2).is_null()) v->raise(u"null cannot be used as index");
    self_tab(v)->set(arg(v, 2), arg(v, 3));
    return 0;
}
SQInteger tab_rawdelete(HSQUIRRELVM v) {
    Value old;
    self_tab(v)->remove(arg(v, 2), &old);
    return ret(v, old);
}
SQInteger tab_rawin(HSQUIRRELVM v) { return ret(v, Value::boolean(self_tab(v)->find(arg(v, 2)) != nullptr)); }
SQInteger tab_clear(HSQUIRRELVM v) {
    v->charge(self_tab(v)->nodes.size());
    self_tab(v)->clear();
    return 0;
}

// ------------------------------------------------------------------ arrays

Array *self_arr(SQVM *v) { return arg(v, 1).arr(); }

SQInteger arr_len(HSQUIRRELVM v) { return ret(v, Value::integer(int32_t(self_arr(v)->items.size()))); }
SQInteger arr_append(HSQUIRRELVM v) {
    array_push(v, self_arr(v), arg(v, 2));
    return 0;
}
SQInteger arr_pop(HSQUIRRELVM v) {
    Array *a = self_arr(v);
    if (a->items.empty()) v->raise(u"empty array");
    Value x = std::move(a->items.back());
    a->items.pop_back();
    return ret(v, x);
}
SQInteger arr_top(HSQUIRRELVM v) {
    Array *a = self_arr(v);
    if (a->items.empty()) v->raise(u"top() on a empty array");
    return ret(v, a->items.back());
}
SQInteger arr_insert(HSQUIRRELVM v) {
    Array *a = self_arr(v);
    int32_t i = arg_int(v, 2);
    if (i < 0 || size_t(i) > a->items.size()) v->raise(u"index out of range");
    v->charge(a->items.size() - size_t(i));
    Value x = arg(v, 3);
    array_push(v, a, Value());
    std::move_backward(a->items.begin() + i, a->items.end() - 1, a->items.end());
    a->items[size_t(i)] = std::move(x);
    return 0;
}
SQInteger arr_remove(HSQUIRRELVM v) {
    Array *a = self_arr(v);
    int32_t i = arg_int(v, 2);
    if (i < 0 || size_t(i) >= a->items.size()) v->raise(u"idx out of range");
    v->charge(a->items.size() - size_t(i));
    Value x = std::move(a->items[size_t(i)]);
    a->items.erase(a->items.begin() + i);
    return ret(v, x);
}
SQInteger arr_resize(HSQUIRRELVM v) {
    if (argc(v) < 2 || argc(v) > 3) v->raise(u"wrong number of parameters");
    Array *a = self_arr(v);
    int32_t n = arg_int(v, 2);
    if (n < 0) v->raise(u"negative size");
    size_t old = a->items.size();
    array_resize(v, a, size_t(n));
    if (argc(v) == 3)
        for (size_t k = old; k < size_t(n); ++k) a->items[k] = arg(v, 3);
    return 0;
}
SQInteger arr_reverse(HSQUIRRELVM v) {
    v->charge(self_arr(v)->items.size());
    std::reverse(self_arr(v)->items.begin(), self_arr(v)->items.end());
    return 0;
}
SQInteger arr_slice(HSQUIRRELVM v) {
    if (argc(v) < 2 || argc(v) > 3) v->raise(u"wrong number of parameters");
    Array *a = self_arr(v);
    int64_t s, e;
    slice_bounds(v, int64_t(a->items.size()), s, e);
    Array *r = new_array(v, size_t(e - s));
    Value rv(r);
    for (int64_t k = s; k < e; ++k) r->items[size_t(k - s)] = a->items[size_t(k)];
    return ret(v, rv);
}
SQInteger arr_extend(HSQUIRRELVM v) {
    Array *a = self_arr(v);
    const Value &o = arg(v, 2);
    if (o.t != VT::Array) v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(o)) + u"' ; expected: 'array'");
    std::vector<Value> copy = o.arr()->items;
    for (auto &x : copy) array_push(v, a, x);
    return 0;
}
SQInteger arr_clear(HSQUIRRELVM v) {
    v->charge(self_arr(v)->items.size());
    std::vector<Value> gone;
    gone.swap(self_arr(v)->items);
    return 0;
}
SQInteger arr_find(HSQUIRRELVM v) {
    Array *a = self_arr(v);
    v->charge(a->items.size());
    for (size_t k = 0; k < a->items.size(); ++k)
        if (values_equal(a->items[k], arg(v, 2))) return ret(v, Value::integer(int32_t(k)));
    return 0;
}

Value call1(SQVM *v, const Value &fn, const Value &a) {
    Value args[2] = {v->root, a};
    return v->call_or_throw(fn, args, 2);
}
Value call2(SQVM *v, const Value &fn, const Value &a, const Value &b) {
    Value args[3] = {v->root, a, b};
    return v->call_or_throw(fn, args, 3);
}

SQInteger arr_map(HSQUIRRELVM v) {
    Value self = arg(v, 1), fn = arg(v, 2);
    Array *r = new_array(v, 0);
    Value rv(r);
    for (size_t k = 0; k < self.arr()->items.size(); ++k) {
        Value item = self.arr()->items[k];
        array_push(v, r, call1(v, fn, item));
    }
    return ret(v, rv);
}
SQInteger arr_apply(HSQUIRRELVM v) {
    Value self = arg(v, 1), fn = arg(v, 2);
    for (size_t k = 0; k < self.arr()->items.size(); ++k) {
        Value item = self.arr()->items[k];
        Value out = call1(v, fn, item);
        if (k < self.arr()->items.size()) self.arr()->items[k] = out;
    }
    return 0;
}
SQInteger arr_reduce(HSQUIRRELVM v) {
    Value self = arg(v, 1), fn = arg(v, 2);
    auto &items = self.arr()->items;
    if (items.empty()) return 0;
    Value acc = items[0];
    for (size_t k = 1; k < self.arr()->items.size(); ++k) {
        Value item = self.arr()->items[k];
        acc = call2(v, fn, acc, item);
    }
    return ret(v, acc);
}
SQInteger arr_filter(HSQUIRRELVM v) {
    Value self = arg(v, 1), fn = arg(v, 2);
    Array *r = new_array(v, 0);
    Value rv(r);
    for (size_t k = 0; k < self.arr()->items.size(); ++k) {
        Value item = self.arr()->items[k];
        if (truthy(call2(v, fn, Value::integer(int32_t(k)), item))) array_push(v, r, item);
    }
    return ret(v, rv);
}

// Merge sort on a copy: any comparator, however inconsistent or mutating, stays safe.
SQInteger arr_sort(HSQUIRRELVM v) {
    Value self = arg(v, 1);
    Value fn = argc(v) >= 2 ? arg(v, 2) : Value();
    std::vector<Value> a = self.arr()->items, tmp(a.size());
    v->charge(a.size() * 32);
    auto less_eq = [&](const Value &x, const Value &y) {
        if (fn.is_null()) return compare(v, x, y) <= 0;
        Value r = call2(v, fn, x, y);
        if (!r.is_num()) v->raise(u"numeric value expected as return value of the compare function");
        return r.as_float() <= 0;
    };
    for (size_t w = 1; w < a.size(); w *= 2) {
        for (size_t lo = 0; lo < a.size(); lo += 2 * w) {
            size_t mid = std::min(lo + w, a.size()), hi = std::min(lo + 2 * w, a.size());
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) tmp[o++] = less_eq(a[i], a[j]) ? a[i++] : a[j++];
            while (i < mid) tmp[o++] = a[i++];
            while (j < hi) tmp[o++] = a[j++];
        }
        a.swap(tmp);
    }
    self.arr()->items.swap(a);
    return 0;
}

// ------------------------------------------------------------------ functions

// call and acall report an error where it happens, even when the caller catches it;
// pcall and pacall do not. The first argument is `this`.
SQInteger call_with(HSQUIRRELVM v, bool from_array, bool report) {
    std::vector<Value> args;
    if (from_array) {
        const Value &a = arg(v, 2);
        if (a.t != VT::Array) v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(a)) + u"' ; expected: 'array'");
        args = a.arr()->items;
    } else {
        for (SQInteger k = 2; k <= argc(v); ++k) args.push_back(arg(v, k));
    }
    return ret(v, v->call_or_throw(arg(v, 1), args.data(), uint32_t(args.size()), report));
}
SQInteger fn_call(HSQUIRRELVM v) { return call_with(v, false, true); }
SQInteger fn_pcall(HSQUIRRELVM v) { return call_with(v, false, false); }
SQInteger fn_acall(HSQUIRRELVM v) { return call_with(v, true, true); }
SQInteger fn_pacall(HSQUIRRELVM v) { return call_with(v, true, false); }

// A copy whose `this` is always env, held weakly.
SQInteger fn_bindenv(HSQUIRRELVM v) {
    const Value &env = arg(v, 2);
    if (env.t != VT::Table && env.t != VT::Class && env.t != VT::Instance)
        v->raise(u"parameter 1 has an invalid type '" + ascii(type_name(env)) + u"' ; expected: 'table|class|instance'");
    Value f = copy_function(v, arg(v, 1)), wenv = weak_ref(v, env);
    if (f.t == VT::Native) f.nat()->env = std::move(wenv);
    else f.clo()->env = std::move(wenv);
    return ret(v, f);
}

SQInteger fn_getinfos(HSQUIRRELVM v) {
    Table *t = new_table(v);
    Value tv(t);
    auto put = [&](const char *k, const Value &x) { t->set(str_value(v, ascii(k)), x); };
    const Value &self = arg(v, 1);
    if (self.t == VT::Native) {
        const Native *n = self.nat();
        put("native", Value::boolean(true));
        put("name", n->name ? str_value(v, ascii(n->name)) : Value());
        put("paramscheck", Value::integer(n->nparams));
        put("typecheck", Value());
        return ret(v, tv);
    }
    const Closure *c = self.clo();
    const Proto *p = c->proto;
    Array *params = new_array(v, 0);
    put("parameters", Value(params));
    for (const LocalInfo &l : p->locals)  // the parameters are the first locals declared
        if (l.start_pc == 0 && l.reg < p->nparams + (p->varargs ? 1u : 0u)) {
            if (params->items.size() <= l.reg) array_resize(v, params, l.reg + 1);
            params->items[l.reg] = Value(l.name);
        }
    if (p->varargs) array_push(v, params, str_value(v, u"..."));
    Array *defs = new_array(v, 0);
    put("defparams", Value(defs));
    for (const Value &d : c->defaults) array_push(v, defs, d);
    put("native", Value::boolean(false));
    put("name", p->anonymous ? Value() : p->name);
    put("src", p->source);
    put("varargs", Value::integer(p->varargs ? 1 : 0));
    return ret(v, tv);
}

// ------------------------------------------------------------------ string library

std::u16string_view strip_view(std::u16string_view s, bool left, bool right) {
    size_t a = 0, b = s.size();
    if (left) while (a < b && is_c_space(s[a])) ++a;
    if (right) while (b > a && is_c_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}
SQInteger sl_strip(HSQUIRRELVM v) { return ret(v, str_value(v, strip_view(arg_str(v, 2)->view(), true, true))); }
SQInteger sl_lstrip(HSQUIRRELVM v) { return ret(v, str_value(v, strip_view(arg_str(v, 2)->view(), true, false))); }
SQInteger sl_rstrip(HSQUIRRELVM v) { return ret(v, str_value(v, strip_view(arg_str(v, 2)->view(), false, true))); }

SQInteger sl_split(HSQUIRRELVM v) {
    std::u16string_view s = arg_str(v, 2)->view(), seps = arg_str(v, 3)->view();
    if (seps.empty()) v->raise(u"empty separators string");
    Array *r = new_array(v, 0);
    Value rv(r);
    std::vector<bool> is_sep(65536);  // linear in both strings, however long
    for (char16_t c : seps) is_sep[c] = true;
    size_t start = 0;
    for (size_t k = 0; k < s.size(); ++k)
        if (is_sep[s[k]]) {
            array_push(v, r, str_value(v, s.substr(start, k - start)));
            start = k + 1;
        }
    if (start < s.size()) array_push(v, r, str_value(v, s.substr(start)));  // no trailing empty field
    return ret(v, rv);
}

SQInteger sl_startswith(HSQUIRRELVM v) {
    std::u16string_view s = arg_str(v, 2)->view(), p = arg_str(v, 3)->view();
    return ret(v, Value::boolean(s.substr(0, p.size()) == p));
}
SQInteger sl_endswith(HSQUIRRELVM v) {
    std::u16string_view s = arg_str(v, 2)->view(), p = arg_str(v, 3)->view();
    return ret(v, Value::boolean(s.size() >= p.size() && s.substr(s.size() - p.size()) == p));
}

SQInteger sl_escape(HSQUIRRELVM v) {
    std::u16string out;
    for (char16_t c : arg_str(v, 2)->view()) {
        switch (c) {
        case '\\': out += u"\\\\"; break;
        case '"': out += u"\\\""; break;
        case '\'': out += u"\\'"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
                out += ascii(buf);
            } else {
                out.push_back(c);
            }
        }
        check_string_length(v, out.size());
    }
    return ret(v, str_value(v, out));
}

SQInteger sl_format(HSQUIRRELVM v) {
    std::u16string_view fmt = arg_str(v, 2)->view();
    std::u16string out;
    SQInteger next = 3;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char16_t c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        if (next > argc(v)) v->raise(u"not enough paramters for the given format string");
        std::string spec = "%";
        ++i;
        bool left = false;
        while (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' || fmt[i] == '0')) {
            left |= fmt[i] == '-';
            spec.push_back(char(fmt[i++]));
        }
        int wd = 0, width = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            if (++wd > 2) v->raise(u"width format too long");
            width = width * 10 + (fmt[i] - '0');
            spec.push_back(char(fmt[i++]));
        }
        int prec = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            spec.push_back('.');
            ++i;
            int pd = 0;
            prec = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                if (++pd > 2) v->raise(u"precision format too long");
                prec = prec * 10 + (fmt[i] - '0');
                spec.push_back(char(fmt[i++]));
            }
        }
        if (i >= fmt.size()) v->raise(u"invalid format");
        char16_t conv = fmt[i];
        const Value &a = arg(v, next++);
        char buf[512];
        switch (conv) {
        case 'd': case 'i': case 'x': case 'X': case 'o': case 'u': case 'c': {
            if (!a.is_num()) v->raise(u"integer expected for the specified format");
            int32_t n = a.t == VT::Int ? a.i : to_int(v, a);
            if (conv == 'c') {
                // one UTF-16 unit, padded like %c
                std::u16string one(1, char16_t(uint32_t(n)));
                std::u16string pad(size_t(std::max(0, width - 1)), u' ');
                out += left ? one + pad : pad + one;
                break;
            }
            if (conv != 'x' && conv != 'X' && conv != 'o') spec.erase(std::remove(spec.begin(), spec.end(), '#'), spec.end());
            spec.push_back(char(conv));
            if (conv == 'x' || conv == 'X' || conv == 'o' || conv == 'u')
                std::snprintf(buf, sizeof buf, spec.c_str(), unsigned(uint32_t(n)));
            else
                std::snprintf(buf, sizeof buf, spec.c_str(), n);
            out += ascii(buf);
            break;
        }
        case 'f': case 'e': case 'E': case 'g': case 'G': {
            if (!a.is_num()) v->raise(u"float expected for the specified format");
            spec.push_back(char(conv));
            CNumericLocale c;
            std::snprintf(buf, sizeof buf, spec.c_str(), double(a.as_float()));
            out += ascii(buf);
            break;
        }
        case 's': {
            if (a.t != VT::String) v->raise(u"string expected for the specified format");
            std::u16string_view s = a.str()->view();
            if (prec >= 0 && size_t(prec) < s.size()) s = s.substr(0, size_t(prec));
            std::u16string pad(s.size() < size_t(width) ? size_t(width) - s.size() : 0, u' ');
            if (left) {
                out += s;
                out += pad;
            } else {
                out += pad;
                out += s;
            }
            break;
        }
        default: v->raise(u"invalid format");
        }
        check_string_length(v, out.size());
    }
    return ret(v, str_value(v, out));
}

// ------------------------------------------------------------------ math library

SQInteger m_abs(HSQUIRRELVM v) {
    int32_t n = arg_int(v, 2);
    return ret(v, Value::integer(n < 0 ? int32_t(0u - uint32_t(n)) : n));
}
#define MATH1(NAME, FN) \
    SQInteger m_##NAME(HSQUIRRELVM v) { return ret(v, Value::number(narrow_float(FN(double(arg_float(v, 2)))))); }
MATH1(fabs, std::fabs)
MATH1(sqrt, std::sqrt)
MATH1(sin, std::sin)
MATH1(cos, std::cos)
MATH1(tan, std::tan)
MATH1(asin, std::asin)
MATH1(acos, std::acos)
MATH1(atan, std::atan)
MATH1(exp, std::exp)
MATH1(log, std::log)
MATH1(log10, std::log10)
MATH1(floor, std::floor)
MATH1(ceil, std::ceil)
#undef MATH1
SQInteger m_atan2(HSQUIRRELVM v) {
    return ret(v, Value::number(narrow_float(std::atan2(double(arg_float(v, 2)), double(arg_float(v, 3))))));
}
SQInteger m_pow(HSQUIRRELVM v) {
    return ret(v, Value::number(narrow_float(std::pow(double(arg_float(v, 2)), double(arg_float(v, 3))))));
}
SQInteger m_rand(HSQUIRRELVM v) { return ret(v, Value::integer(int32_t(std::rand()))); }
SQInteger m_srand(HSQUIRRELVM v) {
    std::srand(unsigned(arg_int(v, 2)));
    return 0;
}

}  // namespace

void register_native(SQVM *v, Table *t, const char *name, SQFUNCTION fn, int32_t nparams) {
    Value f(new_native(v, fn, name, nparams));
    t->set(Value(new_string(v, name)), f);
}

void seal_delegates(SQVM *v) {
    for (size_t t = 0; t < kTypeCount; ++t) {
        if (v->deleg[t].t != VT::Table) continue;
        for (const Table::Node &n : v->deleg[t].tab()->nodes)
            if (n.val.t == VT::Native) n.val.nat()->this_types |= 1u << t;
    }
}

// "parameter 0 has an invalid type ..." with the names of the types a method serves
void bad_this(SQVM *v, uint32_t types, const Value &self) {
    std::string expected;
    for (size_t t = 0; t < kTypeCount; ++t) {
        if (!((types >> t) & 1u)) continue;
        const char *name = type_name(VT(t));
        if (expected.find(name) != std::string::npos) continue;  // both function types
        if (!expected.empty()) expected += '|';
        expected += name;
    }
    v->raise(u"parameter 0 has an invalid type '" + ascii(type_name(self)) + u"' ; expected: '" + ascii(expected.c_str()) +
             u"'");
}
SQInteger native_tostring(HSQUIRRELVM v) { return any_tostring(v); }

void init_delegates(SQVM *v) {
    Table *num = new_table(v);
    v->deleg[size_t(VT::Int)] = Value(num);
    v->deleg[size_t(VT::Float)] = Value(num);
    v->deleg[size_t(VT::Bool)] = Value(num);
    register_native(v, num, "tointeger", num_tointeger, 1);
    register_native(v, num, "tofloat", num_tofloat, 1);
    register_native(v, num, "tostring", any_tostring, 1);
    register_native(v, num, "tochar", num_tochar, 1);

    Table *str = new_table(v);
    v->deleg[size_t(VT::String)] = Value(str);
    register_native(v, str, "len", str_len, 1);
    register_native(v, str, "tointeger", str_tointeger, -1);
    register_native(v, str, "tofloat", str_tofloat, 1);
    register_native(v, str, "tostring", any_tostring, 1);
    register_native(v, str, "slice", str_slice, -2);
    register_native(v, str, "find", str_find, -2);
    register_native(v, str, "tolower", str_tolower, 1);
    register_native(v, str, "toupper", str_toupper, 1);

    Table *tab = new_table(v);
    v->deleg[size_t(VT::Table)] = Value(tab);
    register_native(v, tab, "len", tab_len, 1);
    register_native(v, tab, "rawget", tab_rawget, 2);
    register_native(v, tab, "rawset", tab_rawset, 3);
    register_native(v, tab, "rawdelete", tab_rawdelete, 2);
    register_native(v, tab, "rawin", tab_rawin, 2);
    register_native(v, tab, "clear", tab_clear, 1);
    register_native(v, tab, "tostring", any_tostring, 1);

    Table *arr = new_table(v);
    v->deleg[size_t(VT::Array)] = Value(arr);
    register_native(v, arr, "len", arr_len, 1);
    register_native(v, arr, "append", arr_append, 2);
    register_native(v, arr, "push", arr_append, 2);
    register_native(v, arr, "pop", arr_pop, 1);
    register_native(v, arr, "top", arr_top, 1);
    register_native(v, arr, "insert", arr_insert, 3);
    register_native(v, arr, "remove", arr_remove, 2);
    register_native(v, arr, "resize", arr_resize, -2);
    register_native(v, arr, "sort", arr_sort, -1);
    register_native(v, arr, "reverse", arr_reverse, 1);
    register_native(v, arr, "slice", arr_slice, -2);
    register_native(v, arr, "extend", arr_extend, 2);
    register_native(v, arr, "clear", arr_clear, 1);
    register_native(v, arr, "find", arr_find, 2);
    register_native(v, arr, "map", arr_map, 2);
    register_native(v, arr, "apply", arr_apply, 2);
    register_native(v, arr, "reduce", arr_reduce, 2);
    register_native(v, arr, "filter", arr_filter, 2);
    register_native(v, arr, "tostring", any_tostring, 1);

    Table *fn = new_table(v);
    v->deleg[size_t(VT::Closure)] = Value(fn);
    v->deleg[size_t(VT::Native)] = Value(fn);
    register_native(v, fn, "call", fn_call, -1);
    register_native(v, fn, "pcall", fn_pcall, -1);
    register_native(v, fn, "acall", fn_acall, 2);
    register_native(v, fn, "pacall", fn_pacall, 2);
    register_native(v, fn, "bindenv", fn_bindenv, 2);
    register_native(v, fn, "getinfos", fn_getinfos, 1);
    register_native(v, fn, "tostring", any_tostring, 1);

    Table *up = new_table(v);
    v->deleg[size_t(VT::UserPtr)] = Value(up);
    register_native(v, up, "tostring", any_tostring, 1);
}

void register_base_lib(SQVM *v) {
    Table *r = v->root.tab();
    register_native(v, r, "print", base_print, 2);
    register_native(v, r, "error", base_error, 2);
    register_native(v, r, "assert", base_assert, 2);
    register_native(v, r, "array", base_array, -2);
    register_native(v, r, "type", base_type, 2);
    register_native(v, r, "getroottable", base_getroottable, 1);
    register_native(v, r, "getconsttable", base_getconsttable, 1);
    register_native(v, r, "compilestring", base_compilestring, -2);
    register_native(v, r, "collectgarbage", base_collectgarbage, 1);
    set_value(v, r, "_version_", str_value(v, u"Squirrel 3.1 stable"));
    set_value(v, r, "_versionnumber_", Value::integer(310));
    set_value(v, r, "_intsize_", Value::integer(4));
    set_value(v, r, "_floatsize_", Value::integer(4));
    set_value(v, r, "_charsize_", Value::integer(2));
}

void register_string_lib(SQVM *v, Table *t) {
    register_native(v, t, "format", sl_format, -2);
    register_native(v, t, "strip", sl_strip, 2);
    register_native(v, t, "lstrip", sl_lstrip, 2);
    register_native(v, t, "rstrip", sl_rstrip, 2);
    register_native(v, t, "split", sl_split, 3);
    register_native(v, t, "startswith", sl_startswith, 3);
    register_native(v, t, "endswith", sl_endswith, 3);
    register_native(v, t, "escape", sl_escape, 2);
}

void register_math_lib(SQVM *v, Table *t) {
    register_native(v, t, "abs", m_abs, 2);
    register_native(v, t, "fabs", m_fabs, 2);
    register_native(v, t, "sqrt", m_sqrt, 2);
    register_native(v, t, "sin", m_sin, 2);
    register_native(v, t, "cos", m_cos, 2);
    register_native(v, t, "tan", m_tan, 2);
    register_native(v, t, "asin", m_asin, 2);
    register_native(v, t, "acos", m_acos, 2);
    register_native(v, t, "atan", m_atan, 2);
    register_native(v, t, "atan2", m_atan2, 3);
    register_native(v, t, "exp", m_exp, 2);
    register_native(v, t, "log", m_log, 2);
    register_native(v, t, "log10", m_log10, 2);
    register_native(v, t, "pow", m_pow, 3);
    register_native(v, t, "floor", m_floor, 2);
    register_native(v, t, "ceil", m_ceil, 2);
    register_native(v, t, "rand", m_rand, 1);
    register_native(v, t, "srand", m_srand, 2);
    set_value(v, t, "PI", Value::number(3.14159265358979323846f));
    set_value(v, t, "RAND_MAX", Value::integer(RAND_MAX));
}

}  // namespace sq

extern "C" {

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
    if (sq_gettop(v) < 1 || v->at(-1).t != sq::VT::Table) return SQ_ERROR;
    return sq::guarded(v, [&] {
        sq::register_string_lib(v, v->at(-1).tab());
        return SQ_OK;
    });
}

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
    if (sq_gettop(v) < 1 || v->at(-1).t != sq::VT::Table) return SQ_ERROR;
    return sq::guarded(v, [&] {
        sq::register_math_lib(v, v->at(-1).tab());
        return SQ_OK;
    });
}

}  // extern "C"
