// Classes, instances, metamethods, delegates, generators, threads, weak references and the
// function helpers: small scripts with the output they print or the error they end in.
#include "script_test_util.h"

#include <gtest/gtest.h>

namespace {

class ObjectCase : public ::testing::TestWithParam<Case> {};

TEST_P(ObjectCase, RunsAsExpected) { check_case(GetParam()); }

std::string case_name(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }

const Case kClasses[] = {
    {"inheritance_and_base_calls",
     R"(class Point { x = 0; y = 0; constructor(px, py) { x = px; y = py; }
  function len2() { return x * x + y * y; } function describe() { return "len2=" + len2(); } }
class Point3 extends Point { z = 0
  constructor(a, b, c) { base.constructor(a, b); z = c; }
  function len2() { return base.len2() + z * z; } }
local p = Point3(1, 2, 3);
print(p.len2() + " " + p.describe() + " " + p.x + p.y + p.z + " " + (p instanceof Point) + (p instanceof Point3))
class Named extends Point {}
print(" " + Named(3, 4).len2() + " " + (Point3.getbase() == Point) + " " + Point.getbase()))",
     "14 len2=14 123 truetrue 25 true (null : 0x(nil))", nullptr},
    {"inherited_constructor_checks_its_arguments", "class P { constructor(v) {} } class R extends P {} R()", "",
     "wrong number of parameters"},
    {"constructor_result_and_forms",
     R"(class Ret { constructor() { return 5; } } print(typeof Ret() + " ")
class NoCtor {} print((NoCtor(1, 2) instanceof NoCtor) + " ")
class Va { n = 0; constructor(...) { n = vargv.len(); } } print(Va(1, 2, 3).n + " ")
class Def { n = 0; constructor(x = 7) { n = x; } } print(Def().n + " ")
class Late { n = 1; constructor() { n = 2; } } local l = Late.instance(); print(l.n); l.constructor(); print(l.n))",
     "instance true 3 7 12", nullptr},
    {"constructor_errors_reach_the_caller", "class T { constructor() { throw \"in ctor\"; } } T()", "", "in ctor"},
    {"defaults_are_shared_not_copied",
     R"(class A { arr = [1, 2]; tab = {}; n = 1 }
local a1 = A(), a2 = A(); a1.arr.append(3); a1.n = 99
print(a2.arr.len() + " " + (a1.arr == a2.arr) + " " + (a1.tab == a2.tab) + " " + a2.n + " " + A.n))",
     "3 true true 1 1", nullptr},
    {"static_members",
     R"(class S { static N = 5; n = 1; function f() { return N + n; } static function g() { return this; } }
local s = S()
print(S.N + " " + s.N + " " + s.f() + " " + (S.g() == S) + " " + (s.g() == s) + " ")
try { s.N = 1 } catch (e) { print(e) })",
     "5 5 6 true true the index 'N' does not exist", nullptr},
    {"static_replaced_before_the_lock_becomes_a_field",
     "class S { static N = 1 } S.N <- 10; local s = S(); s.N = 15; print(s.N + \" \" + S.N)", "15 10", nullptr},
    {"lock_after_instantiation",
     R"(class P {} class Q extends P { v = 1 }
local q = Q()
Q.m <- function() { return "m" + v; }; function Q::h() { return "h"; }
print(q.m() + q.h() + " ")
Q.rawset("quiet", 5); print(Q.rawin("quiet") + " ")
try { Q.k <- 1 } catch (e) { print(e + " | ") }
try { P.k <- 1 } catch (e) { print(e + " | ") }
try { Q.newmember("k", 1) } catch (e) { print(e) })",
     "m1h false trying to modify a class that has already been instantiated | trying to modify a class that has "
     "already been instantiated | trying to modify a class that has already been instantiated",
     nullptr},
    {"base_members_added_later_stay_out",
     "class P {} class Q extends P {} P.fb <- @() 1; Q().fb()", "", "the index 'fb' does not exist"},
    {"functions_are_bound_to_the_class_base",
     R"(function origf() { return base; }
class P { function pm() { return "P.pm"; } }
class Q extends P { function qm() { return base.pm(); } function inner() { return function() { return base; }; } }
Q.fb <- origf
print((Q.fb == origf) + " " + (origf() == null) + " " + (Q.fb() == P) + " " + (Q.fb.call({}) == P) + " ")
print(Q().qm() + " " + Q().inner()() + " " + (Q().qm == Q.qm)))",
     "false true true true P.pm (null : 0x(nil)) true", nullptr},
    {"base_without_a_base_class", "class Z { function g() { return base.m(); } } Z().g()", "",
     "the index 'm' does not exist"},
    {"base_constructor_missing", "class W {} class W2 extends W { constructor() { base.constructor(); } } W2()", "",
     "the index 'constructor' does not exist"},
    {"identity_typeof_and_text",
     R"(class A { x = 1 } local a = A(), b = A()
print(typeof A + " " + typeof a + " " + type(a) + " " + (a == b) + (a == a) + " " + (a.getclass() == A) + " ")
local t = {}; t[a] <- 1; t[b] <- 2; t[A] <- 3; print(t.len() + " ")
print(({} instanceof A) + " " + (A instanceof A) + " " + (a ? 1 : 0) + " ")
print(("" + A).slice(0, 11) + " " + ("" + a).slice(0, 14)))",
     "class instance instance falsetrue true 3 false false 1 (class : 0x (instance : 0x", nullptr},
    {"instanceof_needs_a_class", "class A {} A() instanceof 5", "", "cannot apply instanceof between a integer and a instance"},
    {"members_iteration_and_membership",
     R"(class C { x = 1; static s = 2; function f() {} constructor() {} function _add(o) {} _foo = 3 }
foreach (k, v in C) print(k + " ")
local c = C()
print(("x" in C) + " " + ("s" in c) + " " + ("f" in c) + " " + ("_add" in C) + " " + C.rawin("_add") + " " + ("zz" in c) + " ")
print(c.rawget("s") + " " + C.rawget("x") + " " + c.len))",
     "x s f constructor _foo true true true false false false ", "the index 'len' does not exist"},
    {"metamethod_names_are_not_members", "class C { function _add(o) {} } C._add", "", "the index '_add' does not exist"},
    {"clone_copies_an_instance",
     "class C { v = 1 } local a = C(); local b = clone a; b.v = 2; print(a.v + \" \" + b.v + \" \" + (b.getclass() == C))",
     "1 2 true", nullptr},
    {"clone_of_a_class", "class C {} clone C", "", "cloning a class"},
    {"member_keys_are_expressions",
     "class K { ['a' + 'b'] = 1; c = function() { return 2; } } foreach (k, v in K) print(k + \" \"); print(K.c())",
     "195 c 2", nullptr},
    {"null_member_key", "class K { [null] = 1 }", "", "null cannot be used as index"},
    {"attributes",
     R"(class A </ k = 1, j = "x" /> { </ m = 2 * 3 /> x = 1; function f() {} }
print(A.getattributes(null).k + A.getattributes(null).j + " " + A.getattributes("x").m + " " + A.getattributes("f") + " ")
print(A.setattributes("x", 9).m + " " + A.getattributes("x") + " ")
class B extends A {} print(B.getattributes(null) + " " + B.getattributes("x")))",
     "1x 6 (null : 0x(nil)) 6 9 (null : 0x(nil)) 9", nullptr},
    {"attributes_of_an_unknown_member", "class A {} A.getattributes(\"nope\")", "", "wrong index"},
    {"newmember_and_rawnewmember",
     R"(class T {} T.rawnewmember("st", 5, null, true); T.newmember("F", 6); T.newmember("F", 7, {a = 1}, true)
local t = T(); t.F = 8
print(t.F + " " + T.F + " " + T.getattributes("F").a + " " + t.st + " ")
try { t.st = 1 } catch (e) { print(e) })",
     "8 7 1 5 the index 'st' does not exist", nullptr},
    {"declaration_forms",
     R"(class Outer {} class Outer.Inner { v = 1 } print(Outer.Inner().v + " ")
class ::RootC {} print(typeof ::RootC + " ")
local t = { function m() { class InT {} } }; t.m(); print(("InT" in t) + " " + ("InT" in getroottable()) + " ")
local L = class extends Outer { w = 2 }; print(L().w + " ")
local sel = true; class Pick extends (sel ? Outer : L) {} print(Pick.getbase() == Outer)
Outer(); class Outer.Late {})",
     "1 class true false 2 true", "trying to modify a class that has already been instantiated"},
    {"class_path_must_exist", "class Nope.X {}", "", "the index 'Nope' does not exist"},
    {"extends_a_non_class", "local t = {}; class X extends t {}", "", "trying to inherit from a table"},
    {"instance_slots",
     R"~(class C { f = 1; function m() {} static s = 2 }
local c = C()
foreach (src in ["c.f = 5", "c.m = 1", "c.zz = 1", "c.k <- 1", "delete c.f", "delete C.f", "C.f = 2", "c.rawset(\"m\", 1)"])
    try { compilestring(src).call({c = c, C = C}); print("ok ") } catch (e) { print(e + " | ") })~",
     "ok the index 'm' does not exist | the index 'zz' does not exist | class instances do not support the new slot "
     "operator | cannot delete a slot from instance | attempt to delete a slot from a class | trying to set 'class' | "
     "the index 'm' does not exist | ",
     nullptr},
    {"undeclared_name_in_a_method", "class C { function m() { undeclared = 1; } } C().m()", "",
     "the index 'undeclared' does not exist"},
    {"members_shadow_instance_methods", "class X { tostring = 1 } print(X().tostring)", "1", nullptr},
    {"class_methods_are_not_instance_methods", "class X {} X().getattributes", "",
     "the index 'getattributes' does not exist"},
};
INSTANTIATE_TEST_SUITE_P(Classes, ObjectCase, ::testing::ValuesIn(kClasses), case_name);

const Case kClassSyntax[] = {
    {"invalid_name", "class 5 {}", "", "invalid class name"},
    {"nested_class", "class X { class Y {} }", "", "expected 'IDENTIFIER'"},
    {"comma_between_members", "class X { a = 1, b = 2 }", "", "expected 'IDENTIFIER'"},
    {"double_semicolon", "class X { a = 1;; }", "", "expected 'IDENTIFIER'"},
    {"json_key", "class X { \"s\": 1 }", "", "expected 'IDENTIFIER'"},
    {"local_member", "class X { local a = 1 }", "", "expected 'IDENTIFIER'"},
    {"anonymous_method", "class X { function() {} }", "", "expected 'IDENTIFIER'"},
    {"attributes_with_semicolon", "class X { </ a = 1; /> x = 1 }", "", "expected 'IDENTIFIER'"},
    {"attributes_without_member", "class X { </ a = 1 /> }", "", "expected 'IDENTIFIER'"},
    {"named_class_expression", "A <- class B {}", "", "expected '{'"},
    {"attributes_before_extends", "class X </ a = 1 /> extends A {}", "", "expected '{'"},
    {"constructor_needs_parameters", "class X { constructor = 5 }", "", "expected '('"},
    {"base_is_read_only", "function f() { base = 1 }", "", "'base' cannot be modified"},
    {"base_is_reserved", "local base = 1", "", "expected 'IDENTIFIER'"},
    {"yield_is_a_statement", "function g() { local r = yield 1; }", "", "expression expected"},
};
INSTANTIATE_TEST_SUITE_P(ClassSyntax, ObjectCase, ::testing::ValuesIn(kClassSyntax), case_name);

const Case kMetamethods[] = {
    {"arithmetic",
     R"(class V { x = 0; constructor(v) { x = v; }
  function _add(o) { return V(x + (type(o) == "instance" ? o.x : o)); }
  function _sub(o) { return V(x - o); } function _mul(o) { return V(x * o); }
  function _div(o) { return V(x / o); } function _modulo(o) { return V(x % o); }
  function _unm() { return V(-x); } function _tostring() { return "V" + x; } }
local a = V(7), b = V(4)
print((a + b) + " " + (a - 1) + " " + (a * 2) + " " + (a / 2) + " " + (a % 4) + " " + (-a) + " ")
local d = a; d++; print(d + " "); d--; print(d + " "); --d; print(d + " "); d -= 3; print(d + " "); d += b; print(d + " ")
print(("s" + a) + " " + (a + "s")))",
     "V11 V6 V14 V3 V3 V-7 V8 V7 V6 V3 V7 sV7 V7s", nullptr},
    {"decrement_calls_add", "class C { function _add(o) { return o; } function _sub(o) { return \"sub\"; } } local c = C(); c--; print(c)",
     "-1", nullptr},
    {"only_the_left_operand_counts", "class V { function _add(o) { return 1; } } 10 + V()", "",
     "arith op + on between 'integer' and 'instance'"},
    {"bitwise_has_no_metamethods", "class V { function _add(o) {} } print(V() & 1)", "",
     "bitwise op between 'instance' and 'integer'"},
    {"no_metamethod", "class V {} print(V() * 2)", "", "arith op * on between 'instance' and 'integer'"},
    {"negate_without_unm", "class V {} print(-V())", "", "attempt to negate a instance"},
    {"get_and_set",
     R"(glob <- "rootval"
class G { store = null; constructor() { store = {}; }
  function _get(k) { if (k == "magic") return 42; if (k in store) return store[k]; throw null; }
  function _set(k, v) { store[k] <- v; }
  function m() { return glob + " " + magic; } }
local g = G(); g.w = 5; g.w += 1; g.w++
print(g.m() + " " + g.w + " " + g.store.len() + " " + ("w" in g) + " ")
try { g.rawget("w") } catch (e) { print(e + " | ") }
try { g.nothere } catch (e) { print(e) })",
     "rootval 42 7 1 false the index doesn't exist | the index 'nothere' does not exist", nullptr},
    // the metamethods grow the stack (it moves) before the read or write fails
    {"get_and_set_that_move_the_stack",
     R"(function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }
class G { function _get(k) { ::deep(19000); throw null; } function _set(k, v) { ::deep(19000); throw null; }
  function inside(k) { return this[k]; } }
local g = G(), key = "k" + 1
try { g[key] } catch (e) { print(e + " | ") }
try { g[key] = 1 } catch (e) { print(e + " | ") }
try { g.inside(key) } catch (e) { print(e) })",
     "the index 'k1' does not exist | the index 'k1' does not exist | the index 'k1' does not exist", nullptr},
    {"get_comes_before_instance_methods", "class G { function _get(k) { return \"got \" + k; } } print(G().getclass)",
     "got getclass", nullptr},
    {"get_errors_are_the_errors_of_the_read", "class G { function _get(k) { throw \"getboom\"; } } G().x", "", "getboom"},
    {"newslot_and_delslot",
     R"(class N { function _newslot(k, v) { ::print("newslot " + k + "=" + v + " "); } function _delslot(k) { return "del " + k; } }
local n = N(); print((n.q <- 1) + " " + (delete n.q) + " " + ("q" in n)))",
     "newslot q=1 1 del q false", nullptr},
    {"compare",
     R"(class C { x = 0; constructor(v) { x = v; } function _cmp(o) { return x - o.x; } function _tostring() { return "" + x; } }
local a = C(1), b = C(5)
print((a < b) + " " + (a > b) + " " + (a <= a) + " " + (a <=> b) + " " + (a == C(1)) + " ")
local arr = [C(3), C(1), C(2)]; arr.sort(); foreach (c in arr) print(c))",
     "true false true -4 false 123", nullptr},
    {"compare_result_must_be_an_integer", "class C { function _cmp(o) { return 0.5; } } C() < C()", "",
     "_cmp must return an integer"},
    {"compare_needs_the_same_type", "class C { function _cmp(o) { return 0; } } C() < 1", "",
     "comparison between 'instance' and '1'"},
    {"call",
     R"(class F { k = 10; function _call(env, a) { return (env == ::getroottable()) + " " + (k + a); } }
local f = F(); print(f(5) + " ")
local t = { m = f }; print(t.m(1) == "false 11"))",
     "true 15 true", nullptr},
    {"call_arguments_are_checked", "class F { function _call(env, a, b) {} } F()(1)", "", "wrong number of parameters"},
    {"calling_without_call", "class F {} F()()", "", "attempt to call 'instance'"},
    {"typeof_and_tostring",
     R"(class T { function _typeof() { return 5; } function _tostring() { return "tee"; } }
class U { function _tostring() { return 7; } }
local t = T(); print(typeof t + " " + type(t) + " " + t + " " + t.tostring() + " "); print(t); print(" " + ("" + U()).slice(0, 11)))",
     "5 instance tee tee tee (instance :", nullptr},
    {"cloned",
     R"(class C { v = 1; function _cloned(orig) { v = orig.v * 10; } } local a = C(); a.v = 3
local b = clone a; print(a.v + " " + b.v))",
     "3 30", nullptr},
    {"nexti",
     R"(class It { data = null; constructor() { data = ["a", "b", "c"]; }
  function _nexti(p) { if (p == null) return 0; return p + 1 < data.len() ? p + 1 : null; }
  function _get(k) { if (::type(k) == "integer") return data[k]; throw null; } }
foreach (k, v in It()) print(k + "=" + v + " "))",
     "0=a 1=b 2=c ", nullptr},
    {"foreach_over_an_instance_needs_nexti", "class C {} foreach (x in C()) {}", "", "_nexti failed"},
    {"nexti_key_must_be_readable", "class C { function _nexti(p) { return p == null ? \"zz\" : null; } } foreach (x in C()) {}",
     "", "_nexti returned an invalid idx"},
    {"inherited_and_newmember",
     R"(class Base { function _inherited(attrs) { ::print("inherited " + (attrs ? attrs.k : "-") + " "); }
  function _newmember(k, v, a, s) { ::print(k + (s ? "!" : "") + " "); } }
class Der extends Base </ k = 9 /> { y = 2; static s = 3; function f() {} }
class Der2 extends Der {}
print(Der.rawin("y")))",
     "inherited 9 y s! f inherited - false", nullptr},
    {"metamethods_may_change_after_the_lock",
     R"(class M {} local m = M(); M._sub <- function(o) { return "sub"; }; M._add <- 5
print((m - 1) + " "); try { m + 1 } catch (e) { print(e) })",
     "sub arith op + on between 'instance' and 'integer'", nullptr},
    {"endless_metamethod_recursion", "class R { function _get(k) { return undefinedglobal; } } R().x", "",
     "Native stack overflow"},
};
INSTANTIATE_TEST_SUITE_P(Metamethods, ObjectCase, ::testing::ValuesIn(kMetamethods), case_name);

const Case kDelegates[] = {
    {"lookup_and_write_through",
     R"(local d = { shared = 1, function hi() { return "hi " + name; } }
local t = { name = "t" }.setdelegate(d)
print(t.shared + " " + t.hi() + " " + ("shared" in t) + " " + (t.getdelegate() == d) + " " + t.len() + " ")
t.shared = 2; print(t.rawin("shared") + " " + d.shared + " ")
t.own <- 5; print(t.rawin("own") + " " + d.rawin("own") + " ")
try { t.missing } catch (e) { print(e + " | ") }
try { t.missing = 1 } catch (e) { print(e) })",
     "1 hi t false true 1 false 2 true false the index 'missing' does not exist | the index 'missing' does not exist",
     nullptr},
    {"metamethods_of_the_delegate",
     R"(local mt = { function _add(o) { return "add " + o; }, function _get(k) { return "got " + k; },
  function _tostring() { return "TT"; }, function _typeof() { return "tt"; }, function _call(env, x) { return "called " + x; },
  function _unm() { return "neg"; }, function _set(k, v) { ::print("set " + k + " "); }, function _newslot(k, v) { ::print("new " + k + " "); },
  function _delslot(k) { return "del " + k; }, function _cloned(o) { ::print("cloned "); } }
local u = { a = 1 }.setdelegate(mt)
u.b = 2; u.c <- 3; u.a <- 9
print((u + 1) + " " + u.foo + " " + u + " " + typeof u + " " + u(7) + " " + (-u) + " " + u.len() + " " + u.a + " ")
print((delete u.a) + " " + u.rawin("c") + " "); local w = clone u; print(w.getdelegate() == mt))",
     "set b new c add 1 got foo TT tt called 7 neg 1 9 del a false cloned true", nullptr},
    {"a_metamethod_in_the_table_itself_is_a_slot", "local t = { function _add(o) { return 1; } }; t + 1", "",
     "arith op + on between 'table' and 'integer'"},
    {"only_the_immediate_delegate_has_metamethods",
     "local d1 = {}.setdelegate({ function _add(o) { return 1; } }); local w = {}.setdelegate(d1); w + 1", "",
     "arith op + on between 'table' and 'integer'"},
    {"get_asks_each_level",
     R"(local d2 = { function _get(k) { return "d2 for " + (this == ::d1) + " " + k; } }
::d1 <- {}.setdelegate(d2); local t = {}.setdelegate(d1); print(t.x))",
     "d2 for true x", nullptr},
    {"bad_delegate", "({}).setdelegate(5)", "", "parameter 1 has an invalid type 'integer' ; expected: 'null|table'"},
    {"delegate_cycle", "local x = {}, y = {}.setdelegate(x); x.setdelegate(y)", "", "delagate cycle"},
    {"removing_the_delegate", "local t = {}.setdelegate({ v = 1 }); t.setdelegate(null); print(t.getdelegate()); t.v",
     "(null : 0x(nil))", "the index 'v' does not exist"},
};
INSTANTIATE_TEST_SUITE_P(Delegates, ObjectCase, ::testing::ValuesIn(kDelegates), case_name);

const Case kGenerators[] = {
    {"resume_and_status",
     R"(function gen(n) { for (local i = 1; i <= n; i++) yield i * 10; return "done"; }
local g = gen(2)
print(g.getstatus() + " " + (resume g) + " " + (resume g) + " " + (resume g) + " " + g.getstatus() + " " + typeof g + " " + typeof gen)
resume g)",
     "suspended 10 20 done dead generator function", "resuming dead generator"},
    {"foreach",
     R"(function gen(n) { for (local i = 1; i <= n; i++) yield i * 10; return "not visited"; }
foreach (k, v in gen(3)) print(k + ":" + v + " ")
local g = gen(3); resume g; foreach (k, v in g) print(k + ":" + v + " ")
foreach (v in g) print("never")
function nested() { foreach (v in gen(2)) yield v + 1; } foreach (v in nested()) print(v + " ")
function va(...) { foreach (x in vargv) yield x; } foreach (x in va("a", "b")) print(x))",
     "0:10 1:20 2:30 0:20 1:30 11 21 ab", nullptr},
    {"resume_only_generators", "resume 5", "", "trying to resume a 'integer',only genenerator can be resumed"},
    {"resuming_itself",
     R"(function g() { yield ::me.getstatus(); resume ::me; }
::me <- g(); print(resume me); try { resume me } catch (e) { print(" " + e + " " + me.getstatus()) })",
     "running resuming active generator dead", nullptr},
    {"errors_kill_it",
     R"(function g() { yield 1; throw "boom"; } local t = g(); resume t
try { resume t } catch (e) { print(e + " " + t.getstatus()) })",
     "boom dead", nullptr},
    {"yield_inside_try",
     R"(function g() { try { yield 1; throw "x"; } catch (e) { yield "caught " + e; } yield 3; }
foreach (v in g()) print(v + " "))",
     "1 caught x 3 ", nullptr},
    {"captured_variables_live_across_yields",
     R"(function g() { local x = 0; local f = @() x; yield f; x = 5; yield f; x = 7; }
local go = g(); local f = resume go; print(f()); resume go; print(f()); resume go; print(f()))",
     "057", nullptr},
    {"a_script_with_yield_is_a_generator",
     "local g = compilestring(\"yield 1; return 3;\")(); print(typeof g + (resume g) + (resume g))", "generator13",
     nullptr},
    {"methods_that_yield", "class C { n = 5; function items() { yield n; yield n + 1; } } local c = C(); foreach (x in c.items()) print(x)",
     "56", nullptr},
    {"clone_of_a_generator", "function g() { yield 1; } clone g()", "", "cloning a generator"},
};
INSTANTIATE_TEST_SUITE_P(Generators, ObjectCase, ::testing::ValuesIn(kGenerators), case_name);

const Case kThreads[] = {
    {"call_suspend_wakeup",
     R"(function body(a, b) { local r = ::suspend("s" + a + b); print("woke with " + r + " "); return "fin"; }
local th = newthread(body)
print(th.getstatus() + " " + th.call(1, 2) + " " + th.getstatus() + " ")
print(th.wakeup("w1") + " " + th.getstatus() + " ")
print(th.call(3, 4) + " "); print(th.wakeup() + " ")
local counter = newthread(function() { local i = 0; while (true) ::suspend(i++); })
local s = counter.call(); for (local k = 0; k < 4; k++) s += counter.wakeup(); print(s))",
     "idle s12 suspended woke with w1 fin idle s34 woke with (null : 0x(nil)) fin 10", nullptr},
    {"suspend_values",
     R"(local t1 = newthread(function() { return ::suspend(); }); print((t1.call() == getroottable()) + " ")
print(t1.wakeup(1, 2) + " ")
local t2 = newthread(function() { ::suspend(1, 2); }); print(t2.call()))",
     "true 1 2", nullptr},
    {"wakeup_an_idle_thread", "newthread(function() {}).wakeup()", "", "cannot wakeup a idle thread"},
    {"a_thread_calling_itself", "local t; t = newthread(function() { t.call(); }); t.call()", "",
     "cannot wakeup a running thread"},
    {"call_on_a_suspended_thread",
     "local t = newthread(function() { ::suspend(1); }); t.call(); try { t.call() } catch (e) { print(e) }",
     "(null : 0x(nil))", nullptr},
    {"newthread_needs_a_function", "newthread(5)", "", "parameter 1 has an invalid type 'integer' ; expected: 'function|function'"},
    {"suspend_through_a_native", "newthread(function() { [1].map(function(x) { ::suspend(x); }); }).call()", "",
     "cannot suspend through native calls/metamethods"},
    {"suspend_through_a_metamethod",
     "class S { function _get(k) { ::suspend(1); } } newthread(function() { S().x; }).call()", "",
     "cannot suspend through native calls/metamethods"},
    {"wakeupthrow",
     R"(local t = newthread(function() { try { ::suspend(1); } catch (e) { return "caught " + e; } })
t.call(); print(t.wakeupthrow("zz") + " " + t.getstatus() + " ")
local u = newthread(function() { ::suspend(1); }); u.call(); print(u.wakeupthrow("quiet", false) + " " + u.getstatus() + " ")
u.call(); u.wakeupthrow("loud"))",
     "caught zz idle (null : 0x(nil)) idle ", "loud"},
    {"errors_end_the_thread",
     "local t = newthread(function() { throw \"inner\"; }); try { t.call() } catch (e) { print(e + \" \" + t.getstatus()) }",
     "inner idle", nullptr},
    {"generators_inside_threads",
     R"(function gen() { yield 1; ::suspend("from gen"); yield 2; }
local t = newthread(function() { local g = gen(); local r = resume g; r += resume g; return r; })
print(t.call() + " " + t.wakeup()))",
     "from gen 3", nullptr},
    {"stack_infos",
     R"(function inner(q) { local loc = 5; ::suspend(); }
local t = newthread(function() { inner(2); }); t.call()
local i = t.getstackinfos(0); print(i.func + " " + i.line + " " + i.locals.q + i.locals.loc + " " + t.getstackinfos(1).func + " ")
print(t.getstackinfos(5) + " " + newthread(print).getstackinfos(0) + " ")
local here = getstackinfos(1); print(here.func + " " + here.src + " " + getstackinfos(0).src)
t.getstackinfos("x"))",
     "inner 1 25 unknown (null : 0x(nil)) (null : 0x(nil)) main test.nut NATIVE",
     "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
    {"clone_of_a_thread", "clone newthread(print)", "", "cloning a thread"},
};
INSTANTIATE_TEST_SUITE_P(Threads, ObjectCase, ::testing::ValuesIn(kThreads), case_name);

const Case kWeakRefsAndFunctions[] = {
    {"weak_references",
     R"(local t = {}; local w = t.weakref()
print(typeof w + " " + (w.ref() == t) + " " + (t.weakref() == w) + " " + (w.weakref() == w) + " " + (w == t) + " ")
print(typeof (1).weakref() + " " + typeof "s".weakref() + " " + (w ? 1 : 0) + " ")
function drop() { t = null; } drop(); print(w.ref() + " " + (w ? 1 : 0)))",
     "weakref true true false false integer weakref 1 (null : 0x(nil)) 1", nullptr},
    {"weak_references_in_slots_read_as_their_target",
     R"(local target = [1, 2]; local h = { w = target.weakref() }; local a = [target.weakref()]
class C { m = null } local c = C(); c.m = target.weakref()
print(typeof h.w + " " + h.w.len() + " " + typeof h.rawget("w") + " " + typeof a[0] + " " + typeof c.m + " ")
foreach (x in a) print(typeof x + " ")
local wl = h.w; function drop() { target = null; wl = null; } drop(); print(h.w + " " + a[0]))",
     "array 2 array array array array (null : 0x(nil)) (null : 0x(nil))", nullptr},
    {"null_has_no_weakref", "null.weakref()", "", "the index 'weakref' does not exist"},
    {"weakref_is_not_iterable", "foreach (x in {}.weakref()) {}", "", "cannot iterate weakref"},
    {"weakref_does_not_forward", "local t = { x = 1 }; t.weakref().x", "", "the index 'x' does not exist"},
    {"bindenv",
     R"(function who() { return this.name; }
local o = { name = "o" }, p = { name = "p" }; local b = who.bindenv(o)
print(b() + " " + b.call(p) + " " + (b == who) + " "); p.f <- b; print(p.f() + " ")
function chk() { return this == null; } function tmp() { return chk.bindenv({}); } print(tmp()() + " ")
class K { v = 3; function get() { return v; } } local k = K(); print(K.get.bindenv(k)() + " ")
local pb = print.bindenv(o); pb("native"))",
     "o o false o true 3 native", nullptr},
    {"bindenv_needs_an_object", "(function() {}).bindenv(5)", "",
     "parameter 1 has an invalid type 'integer' ; expected: 'table|class|instance'"},
    {"getinfos",
     R"(function defs(a, b = 1, c = "x") {}
local i = defs.getinfos()
print(i.native + " " + i.name + " " + i.src + " " + i.parameters.len() + i.parameters[0] + i.parameters[3] + " " + i.defparams[1] + i.varargs + " ")
local v = (function(a, ...) {}).getinfos(); foreach (x in v.parameters) print(x + ","); print(" " + v.name + v.varargs + " ")
local n = newthread.getinfos(); print(n.native + " " + n.name + " " + n.paramscheck + " " + n.typecheck + " ")
local m = compilestring("return 1", "buf").getinfos(); foreach (x in m.parameters) print(x + ","); print(" " + m.name + " " + m.src))",
     "false defs test.nut 4thisc x0 this,a,vargv,..., (null : 0x(nil))1 true newthread 2 (null : 0x(nil)) "
     "this,vargv,..., main buf",
     nullptr},
    {"call_forms",
     R"(function add(a, b) { return this.k + a + b; }
print(add.call({ k = 100 }, 1, 2) + " " + add.pcall({ k = 10 }, 1, 2) + " " + add.acall([{ k = 1 }, 1, 2]) + " " + add.pacall([{ k = 0 }, 1, 2]) + " ")
print.call(null, "print "); try { add.pacall([]) } catch (e) { print(e) })",
     "103 13 4 3 print wrong number of parameters", nullptr},
    {"call_needs_this", "function f() {} f.call()", "", "wrong number of parameters"},
    // a built-in method called with another type's `this` is refused, not run
    {"builtin_methods_check_this",
     R"~(foreach (src in ["\"abc\".len.call(5)", "[].len.call({})", "newthread(print).wakeup.call(21)", "({}).setdelegate.call(1, {})"])
    try { compilestring(src)() } catch (e) { print(e + " | ") }
print((1).tofloat.call(true)))~",
     "parameter 0 has an invalid type 'integer' ; expected: 'string' | parameter 0 has an invalid type 'table' ; "
     "expected: 'array' | parameter 0 has an invalid type 'integer' ; expected: 'thread' | parameter 0 has an invalid "
     "type 'integer' ; expected: 'table' | 1",
     nullptr},
    {"acall_needs_an_array", "function f() {} f.acall({})", "", "parameter 1 has an invalid type 'table' ; expected: 'array'"},
};
INSTANTIATE_TEST_SUITE_P(WeakRefsAndFunctions, ObjectCase, ::testing::ValuesIn(kWeakRefsAndFunctions), case_name);

// Closures over block locals: leaving the block through `continue` in a switch or through a
// throw closes the variable like any other exit, so each closure keeps its own value.
TEST(ScriptObjects, BlockLocalsLeftEarlyStayWithTheirClosures) {
    TestVm vm;
    ASSERT_TRUE(SQ_SUCCEEDED(vm.run(R"(local hs = []
foreach (i, v in [5, 6, 7]) {
  local w = v
  switch (i) { case 0: hs.append(@() w); continue; case 1: local z = w * 2; hs.append(@() z); break; default: hs.append(@() w + 100) }
}
foreach (h in hs) print(h() + " ")
local ts = []
for (local i = 0; i < 3; i++) { try { local q = i; ts.append(@() q); if (i == 1) throw "x"; } catch (e) { local r = "c" + i; ts.append(@() r) } }
foreach (t in ts) print(t() + " "))")))
        << vm.last_error();
    EXPECT_EQ(vm.out, "5 12 107 0 1 c1 2 ");
}

// The standard handler's report for the new types: frames by member name, the constructor,
// and the value formats of the locals.
TEST(ScriptObjects, ErrorReportOfObjects) {
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run(R"(class A { x = 1; constructor(v) { local q = v; bad(); } function bad() { local w = x.weakref(); return this.nosuch; } }
local cls = A;
local g = (function() { yield 1; })();
local th = newthread(function() {});
local wr = {}.weakref();
A(3);)",
                                 "u1.nut")));
    EXPECT_EQ(vm.err,
              "\nAN ERROR HAS OCCURED [the index 'nosuch' does not exist]\n\nCALLSTACK\n"
              "*FUNCTION [bad()] u1.nut line [1]\n*FUNCTION [constructor()] u1.nut line [1]\n"
              "*FUNCTION [main()] u1.nut line [6]\n\nLOCALS\n"
              "[w] 1\n[this] INSTANCE\n[q] 3\n[v] 3\n[this] INSTANCE\n[wr] WEAKREF\n[th] THREAD\n[g] GENERATOR\n"
              "[cls] CLASS\n[vargv] ARRAY\n[this] TABLE\n");

    // a failing metamethod is reported from the code that triggered it
    TestVm meta;
    EXPECT_TRUE(SQ_FAILED(meta.run("class V { function _add(o) { return o + null; } }\nlocal v = V();\nv + 1;", "m.nut")));
    EXPECT_EQ(meta.err,
              "\nAN ERROR HAS OCCURED [arith op + on between 'integer' and 'null']\n\nCALLSTACK\n"
              "*FUNCTION [main()] m.nut line [3]\n\nLOCALS\n[v] INSTANCE\n[vargv] ARRAY\n[this] TABLE\n");
}

// A thread's error is reported inside the thread first (its frames only), then, uncaught, for
// the caller; call() and acall() report where the error happens even when it is caught.
TEST(ScriptObjects, ErrorReportsOfThreadsAndCalls) {
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run("local t = newthread(function(a) { throw \"in thread\"; });\nt.call(1);", "t.nut")));
    EXPECT_EQ(vm.err,
              "\nAN ERROR HAS OCCURED [in thread]\n\nCALLSTACK\n*FUNCTION [unknown()] t.nut line [1]\n\nLOCALS\n"
              "[a] 1\n[this] TABLE\n"
              "\nAN ERROR HAS OCCURED [in thread]\n\nCALLSTACK\n*FUNCTION [main()] t.nut line [2]\n\nLOCALS\n"
              "[t] THREAD\n[vargv] ARRAY\n[this] TABLE\n");

    TestVm arity;
    EXPECT_TRUE(SQ_SUCCEEDED(arity.run("try { newthread(function(a) {}).call() } catch (e) {}")));
    EXPECT_EQ(arity.err, "\nAN ERROR HAS OCCURED [wrong number of parameters]\n\nCALLSTACK\n\nLOCALS\n");

    TestVm calls;
    EXPECT_TRUE(SQ_SUCCEEDED(calls.run("function f() { throw \"x\"; }\ntry { f.pcall(null) } catch (e) {}\n"
                                       "try { f.call(null) } catch (e) { print(e) }",
                                       "c.nut")));
    EXPECT_EQ(calls.out, "x");
    EXPECT_EQ(calls.err.rfind("\nAN ERROR HAS OCCURED [x]\n\nCALLSTACK\n*FUNCTION [f()] c.nut line [1]\n"
                              "*FUNCTION [call()] NATIVE line [-1]\n*FUNCTION [main()] c.nut line [3]\n",
                              0),
              0u)
        << calls.err;
}

// suspend() outside any thread ends the host's call, successfully and silently.
TEST(ScriptObjects, SuspendInTheMainThreadEndsTheCall) {
    TestVm vm;
    EXPECT_TRUE(SQ_SUCCEEDED(vm.run("print(\"a\"); function f() { ::suspend(1); print(\"not reached\"); } f();")));
    EXPECT_EQ(vm.out, "a");
    EXPECT_EQ(vm.err, "");
    EXPECT_TRUE(SQ_SUCCEEDED(vm.run("print(\"b\")")));  // the VM goes on normally
    EXPECT_EQ(vm.out, "ab");
}

// Every limit holds inside the new constructs: a thread's recursion, suspended threads'
// stacks, and endless generator and thread loops under the instruction limit.
TEST(ScriptObjects, LimitsHoldInThreadsAndGenerators) {
    TestVm deep;
    EXPECT_TRUE(SQ_SUCCEEDED(deep.run("function f(n) { return 1 + f(n + 1); }\n"
                                      "try { newthread(f).call(0) } catch (e) { print(e) }")));
    EXPECT_EQ(deep.out, "stack overflow");

    // each suspended thread keeps its stack: together they reach the heap limit
    TestVm many;
    EXPECT_TRUE(SQ_FAILED(many.run("function d(n) { if (n == 0) ::suspend(0); else d(n - 1); }\n"
                                   "local keep = []; while (true) { local t = newthread(d); t.call(5000); keep.append(t); }")));
    EXPECT_EQ(many.last_error(), "out of memory");

    for (const char *src : {"function g() { while (true) yield 1; } foreach (x in g()) {}",
                            "local t = newthread(function() { while (true) ::suspend(1); }); t.call(); while (true) t.wakeup();",
                            "class C { function _nexti(p) { return 0; } function _get(k) { return 1; } } foreach (x in C()) {}"}) {
        TestVm vm;
        sqx_setinstructionlimit(vm.v, 20000);
        EXPECT_TRUE(SQ_FAILED(vm.run(src))) << src;
        EXPECT_EQ(vm.last_error(), "instruction limit exceeded") << src;
    }
}

// Cycles through classes, instances, delegates, generators and threads are freed by sq_close
// (the leak checker of the sanitizer build fails this otherwise).
TEST(ScriptObjects, CyclesThroughObjectsAreFreedByClose) {
    TestVm vm;
    ASSERT_TRUE(SQ_SUCCEEDED(vm.run(R"(class C { me = null; cls = null }
local c = C(); c.me = c; C.self <- function() { return c; }
local t = {}; t.setdelegate({ back = t })
function g() { local self = ::gen; yield self; } ::gen <- g(); resume ::gen
local th; th = newthread(function() { local keep = th; ::suspend(keep); }); th.call()
::keep <- [c, t, th, th.weakref(), c.weakref()])")))
        << vm.last_error();
}

}  // namespace
