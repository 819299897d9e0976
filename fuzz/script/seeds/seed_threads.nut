function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
function body(a, b) { local r = ::suspend("s1"); print("woke with " + r + "\n"); return "fin"; }
local th = newthread(body);
print(th.getstatus() + "\n");
print(th.call(1, 2) + " " + th.getstatus() + "\n");
print(th.wakeup("w1") + " " + th.getstatus() + "\n");
E(@() th.wakeup());
E(@() newthread(5));
E(@() newthread());
local t2 = newthread(function() { local a = ::suspend(); return a; });
print((t2.call() == getroottable()) + "\n");
print(t2.wakeup(1, 2) + "\n");
local t3 = newthread(function() { return ::suspend(1, 2); });
print(t3.call() + "\n");
local self = null; self = newthread(function() { return self.call(); });
E(@() self.call());
local t4 = newthread(function() { ::suspend(1); });
t4.call(); E(@() t4.call());
local t5 = newthread(function() { [1].map(function(x) { ::suspend(x); }); });
E(@() t5.call());
print(t5.getstatus() + "\n");
local t6 = newthread(function() { try { ::suspend(1); } catch (e) { return "caught " + e; } });
t6.call(); print(t6.wakeupthrow("zz") + " " + t6.getstatus() + "\n");
local t7 = newthread(function() { ::suspend(1); });
t7.call(); E(@() t7.wakeupthrow("bad")); print(t7.getstatus() + "\n");
local t8 = newthread(function() { ::suspend(1); });
t8.call(); print(t8.wakeupthrow("bad", false) + "\n");
function gth() { local q = 2; local loc = 5; ::suspend(); }
local t9 = newthread(function() { gth(); });
t9.call();
local si = t9.getstackinfos(0); print(si.func + " " + si.line + " " + si.locals.q + " " + si.locals.loc + "\n");
print(t9.getstackinfos(5) + " " + newthread(print).getstackinfos(0) + "\n");
E(@() t9.getstackinfos("x"));
function ggen() { yield 1; ::suspend("from gen"); yield 2; }
local t10 = newthread(function() { local g = ggen(); local r = resume g; r += resume g; return r; });
print(t10.call() + " " + t10.wakeup() + "\n");
local t11 = newthread(function(x) { return x * 2; });
print(t11.call(21) + " " + t11.getstatus() + " " + t11.call(5) + "\n");
E(@() t11.call(1, 2));
print(newthread(print).call("native in thread\n") + "\n");
local si2 = getstackinfos(1); print(si2.func + " " + si2.src + "\n");
local counter = newthread(function() { local i = 0; while (true) { ::suspend(i++); } });
local s = counter.call(); for (local k = 0; k < 5; k++) s += counter.wakeup(); print(s + "\n");
