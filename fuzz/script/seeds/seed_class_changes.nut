function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
class Outer {} class Outer.Inner { v = 1 }
print(Outer.Inner().v + "\n");
Outer(); E(function() { class Outer.Late {} });
class ::RootC {} print(typeof ::RootC + "\n");
local t = { function m() { class InT {} } }; t.m(); print(("InT" in t) + " " + ("InT" in getroottable()) + "\n");
E(function() { class Nope.X {} });
class S { static N = 1; n = 2; function f() { return 1; } }
S.N <- 10; local s = S(); s.N = 15; print(s.N + " " + S.N + "\n");
E(@() S.z <- 1);
S.g <- function() { return "late"; }; print(s.g() + "\n");
function S::h() { return "h"; } print(s.h() + "\n");
S.rawset("ignored", 5); print(S.rawin("ignored") + "\n");
S.rawset("fn", @() "rawfn"); print(s.fn() + "\n");
E(@() S.newmember("nm", 1));
class T {} T.rawnewmember("st", 5, null, true); T.newmember("F", 6); T.newmember("F", 7, {a=1}, true);
local ti = T(); E(@() ti.st = 1); ti.F = 8; print(ti.F + " " + T.F + " " + T.getattributes("F").a + "\n");
print(T.setattributes("F", 99) .a + " " + T.getattributes("F") + "\n");
function origf() { return base; }
class P { function pm() { return "P.pm"; } } class Q extends P { function qm() { return base.pm(); } }
Q.fb <- origf; print((Q.fb == origf) + " " + (origf() == null) + " " + (Q.fb() == P) + "\n");
print(Q().qm() + " " + (Q.fb.call({}) == P) + "\n");
class Z { function f() { return function() { return base; }; } function g() { return base.m(); } constructor() {} }
print(Z().f()() + "\n");
E(@() Z().g());
class Y extends Z { constructor() { base.constructor(); } } Y();
class W { } class W2 extends W { constructor() { base.constructor(); } }
E(@() W2());
P.added <- @() 1; E(@() Q().added());
class Over { tostring = 1 } print(Over().tostring + "\n");
E(@() S.getattributes);
E(@() s.getattributes);
E(@() S.len());
E(@() s.len());
class CtorThrow { constructor() { throw "ctor"; } }
E(@() CtorThrow());
class CtorRet { constructor() { return 5; } }
print(typeof CtorRet() + " " + typeof CtorRet.instance() + "\n");
class VA { a = null; constructor(...) { a = vargv.len(); } } print(VA(1,2,3).a + "\n");
class DF { a = null; constructor(x = 7) { a = x; } } print(DF().a + "\n");
class K { ['a' + 'b'] = 1 } foreach (k, v in K) print(k + "=" + v + "\n");
E(function() { class NK { [null] = 1 } });
class M { _foo = 1; function _add(o) { return 1; } } print(M.rawin("_foo") + " " + M.rawin("_add") + " " + ("_add" in M) + "\n");
E(@() M._add); E(@() M().rawget("_add")); E(@() M.getattributes("_add"));
M._sub <- function(o) { return "sub"; }; print((M() - 1) + "\n");
class I2 { function _add(o) { return "i2"; } } local ii = I2(); I2._add <- 5; print((ii + 1) + "\n");
E(@() A + 1);
E(@() -S);
E(@() S.nosuch);
local ls = "" + S; print(ls.slice(0, 8) + " " + ("" + s).slice(0, 11) + " " + (s ? 1 : 0) + "\n");
