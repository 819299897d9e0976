function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
class A { arr = [1,2]; tab = {} }
local a1 = A(), a2 = A(); a1.arr.append(3);
print(a2.arr.len() + " " + (a1.arr == a2.arr) + " " + (a1.tab == a2.tab) + "\n");   // 3 true true
class Point { x = 0; y = 0; constructor(px, py) { x = px; y = py; }
              function len2() { return x*x + y*y; } }
class Point3 extends Point { z = 0; constructor(a,b,c) { base.constructor(a,b); z = c; } function len2() { return base.len2() + z*z; } }
local p = Point3(1, 2, 3);
print(p.len2() + " " + (p instanceof Point) + " " + (p instanceof Point3) + " " + typeof p + " " + typeof Point + "\n");
class S { static N = 5; n = 1; function f() { return N + n; } static function g() { return this; } }
local s = S();
print(S.N + " " + s.N + " " + s.f() + " " + (S.g() == S) + " " + (s.g() == s) + "\n");
E(@() s.N = 1);
E(@() S.N = 1);
E(@() S.q <- 1);
E(@() s.q <- 1);
E(@() delete s.n);
E(@() delete S.n);
E(@() s.nosuch);
E(@() s.rawget("nosuch"));
E(@() (5 instanceof A));
E(@() (s instanceof 5));
E(@() clone A);
class B extends A {}
E(@() B().arr.len());
E(function() { class X extends 5 {} });
E(@() s.getclass() == S);
E(@() S.getbase());
E(@() B.getbase() == A);
local t = {}; t[a1] <- 1; t[a2] <- 2; t[A] <- 3; print(t.len() + "\n");
class Att </ k = 1 /> { </ m = 2 /> x = 1; function f() {} }
print(Att.getattributes(null).k + " " + Att.getattributes("x").m + " " + Att.getattributes("f") + "\n");
E(@() Att.getattributes("zz"));
class NoCtor { }
E(@() NoCtor(1, 2) instanceof NoCtor);
class P { constructor(v) { } }
class R extends P {}
E(@() R(3));
E(@() R());
foreach (k, v in Point) print(k + " "); print("\n");
print(("x" in Point) + " " + ("len2" in p) + " " + ("zz" in p) + "\n");
local cl = clone p; cl.z = 10; print(p.z + " " + cl.z + "\n");
