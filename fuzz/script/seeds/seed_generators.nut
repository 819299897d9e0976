function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
function gen(n) { for (local i = 1; i <= n; i++) yield i * 10; return "done"; }
local g = gen(2);
print(g.getstatus() + " " + (resume g) + " " + (resume g) + " " + (resume g) + " " + g.getstatus() + "\n");
E(@() resume g);
E(@() resume 5);
foreach (k, v in gen(3)) print(k + ":" + v + " "); print("\n");
local g2 = gen(3); resume g2; foreach (k, v in g2) print(k + ":" + v + " "); print("\n");
foreach (v in g) print("never"); 
function self_resume() { yield 1; resume me; }
me <- self_resume(); resume me;
E(@() resume me);
print(me.getstatus() + "\n");
function st() { yield ::gs.getstatus(); }
gs <- st(); print((resume gs) + "\n");
function thrower() { yield 1; throw "boom"; }
local th = thrower(); resume th; E(@() resume th); print(th.getstatus() + "\n");
function withtry() { try { yield 1; throw "x"; } catch (e) { yield "caught " + e; } yield 3; }
foreach (v in withtry()) print(v + " "); print("\n");
function outers() { local x = 0; local f = @() x; yield f; x = 5; yield f; x = 7; }
local go = outers(); local f = resume go; print(f() + " "); resume go; print(f() + " "); resume go; print(f() + "\n");
function nested() { foreach (v in gen(2)) yield v + 1; }
foreach (v in nested()) print(v + " "); print("\n");
print(typeof gen + " " + typeof g + "\n");
E(@() clone g);
local src = compilestring("yield 1; return 3;"); local cg = src(); print(typeof cg + " " + (resume cg) + " " + (resume cg) + "\n");
function va(...) { foreach (x in vargv) yield x; }
foreach (x in va(1, 2, 3)) print(x); print("\n");
function tc() { return gen(1); }
print(typeof tc() + "\n");
class C { n = 5; function items() { yield n; yield n + 1; } }
local ci = C(); foreach (x in ci.items()) print(x + " "); print("\n");
