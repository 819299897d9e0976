function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
class V { x = 0; constructor(v) { x = v; }
  function _add(o) { return V(x + (type(o) == "instance" ? o.x : o)); }
  function _sub(o) { return V(x - o); }
  function _mul(o) { return V(x * o); }
  function _div(o) { return V(x / o); }
  function _modulo(o) { return V(x % o); }
  function _unm() { return V(-x); }
  function _typeof() { return "vec"; }
  function _tostring() { return "V(" + x + ")"; }
  function _cmp(o) { return x - o.x; }
  function _call(env, a) { return x + a; }
  function _cloned(orig) { x = orig.x * 100; }
}
local a = V(3), b = V(4);
print((a + b) + " " + (a + 1) + " " + (a - 1) + " " + (a * 2) + " " + (a / 2) + " " + (a % 2) + " " + (-a) + "\n");
print(typeof a + " " + type(a) + " " + (a < b) + " " + (a > b) + " " + (a <=> b) + " " + (a == b) + " " + a(10) + "\n");
local c = clone a; print(c + " " + a + "\n");
local d = a; d++; print(d + " " + a + "\n"); d--; print(d + "\n"); d += 5; print(d + " "); d -= 5; print(d + "\n");
print("s" + a + " " + (a + "s") + " " + a.tostring() + "\n");
E(@() 10 + a);
E(@() ~a);
E(@() a & 1);
local arr = [V(5), V(1), V(3)]; arr.sort(); foreach (v in arr) print(v + " "); print("\n");
class NC { }
E(@() NC() + 1);
E(@() -NC());
E(@() NC()());
E(@() NC() < NC());
E(@() NC() < 1);
class BadCmp { function _cmp(o) { return "x"; } }
E(@() BadCmp() < BadCmp());
glob <- "rootval";
class G { function _get(k) { ::print("_get " + k + "\n"); if (k == "magic") return 42; throw null; }
          function m() { return glob + " " + magic; } }
print(G().m() + "\n");
E(@() G().nothere);
class St { data = null; constructor() { data = {}; } function _set(k, v) { data[k] <- v; } function _get(k) { if (k in data) return data[k]; throw null; } }
local st = St(); st.foo = 5; print(st.foo + "\n");
E(@() st.rawget("foo"));
class NS { function _newslot(k, v) { ::print("ns " + k + "=" + v + "\n"); } function _delslot(k) { return "del " + k; } }
local ns = NS(); ns.q <- 1; print((delete ns.q) + "\n");
class It { data = null; constructor() { data = ["a","b"]; }
  function _nexti(p) { if (p == null) return 0; return p + 1 < data.len() ? p + 1 : null; }
  function _get(k) { if (::type(k) == "integer") return data[k]; throw null; } }
foreach (k, v in It()) print(k + "=" + v + " "); print("\n");
E(function() { foreach (k in NC()) print(k) });
class Base { function _newmember(k, v, a, s) { ::print("nm " + k + " static=" + s + "\n"); } }
class Der extends Base { y = 2; static s = 3; function f() {} constructor() {} }
print(Der.rawin("y") + "\n");
class Inh { function _inherited(attrs) { ::print("inherited " + (attrs ? attrs.k : "null") + "\n"); } }
class Ch extends Inh </ k = 9 /> {}
class Ch2 extends Ch {}
class Gl { function _get(k) { return print; } }
E(@() Gl().x);
class Rec { function _get(k) { return undefinedglobal; } }
E(@() Rec().x);
