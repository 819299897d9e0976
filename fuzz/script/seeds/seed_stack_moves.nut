function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }
class G { function _get(k) { ::deep(19000); throw null; } function _set(k, v) { ::deep(19000); throw null; }
  function inside(k) { return this[k]; } }
local g = G(), key = "k" + 1;
try { g[key] } catch (e) { print(e + "\n") }
try { g[key] = 1 } catch (e) { print(e + "\n") }
try { g.inside(key) } catch (e) { print(e + "\n") }
// stack growth while generators and threads hold outers
function deep(n) { if (n == 0) return 0; return 1 + deep(n - 1); }
function gen() { local x = 1; local f = @() x; yield f; deep(5000); x = 2; yield f; x = 3; }
local g = gen(); local f = resume g; deep(3000); resume g; print(f() + " "); resume g; print(f() + "\n");
// generator captured variable after its death
function g2() { local y = 10; yield @() y; y = 20; }
local gg = g2(); local fy = resume gg; resume gg; print(fy() + " " + gg.getstatus() + "\n");
// generator destroyed while suspended holding open outers
function g3() { local z = 5; yield @() z; z = 6; }
local fz = (function() { local t = g3(); return resume t; })(); print(fz() + "\n");
// thread with outers, destroyed while suspended
local th = newthread(function() { local w = 7; ::wf <- @() w; ::suspend(1); w = 8; });
th.call(); th = null; print(wf() + "\n");
// thread stack growth with outers
local t2 = newthread(function() { local q = 1; ::qf <- @() q; ::suspend(0); deep(8000); q = 9; ::suspend(0); });
t2.call(); print(qf() + " "); t2.wakeup(); print(qf() + "\n");
// generator resumed inside thread, then thread suspended, main resumes generator → active
function g4() { yield 1; ::suspend("in g4"); yield 2; }
::G4 <- g4(); local t3 = newthread(function() { resume ::G4; resume ::G4; return "t3 done"; });
print(t3.call() + " "); try { resume ::G4 } catch (e) { print(e + " ") } print(t3.wakeup() + "\n");
// errors unwinding through generator frames with traps
function g5() { try { yield 1; } catch (e) { print("never"); } throw "g5err"; }
local a5 = g5(); resume a5; try { resume a5 } catch (e) { print(e + " " + a5.getstatus() + "\n") }
// deep generator nesting
try { print(tn(200)) } catch (e) { print(e + "\n") }
// class with many inheritance levels
local C = class {}; for (local i = 0; i < 2000; i++) C = class extends C { ["m" + i] = i };
print(C().m1999 + " " + (C() instanceof C) + "\n");
// delegate chain
local tt = {}; for (local i = 0; i < 5000; i++) tt = {}.setdelegate(tt); try { print(tt.nothing) } catch (e) { print(e + "\n") }
// metamethod throwing null in _newslot
local d = { function _newslot(k, v) { throw null; } }; try { ({}).setdelegate(d).x <- 1 } catch (e) { print("caught " + e + "\n") }
