function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
local d = { shared = 1, function hi() { return "hi " + name; } };
local t = { name = "t" }.setdelegate(d);
print(t.shared + " " + t.hi() + " " + ("shared" in t) + " " + (t.getdelegate() == d) + " " + t.len() + "\n");
t.shared = 2; print(t.rawin("shared") + " " + d.shared + "\n");
t.own <- 5; print(t.rawin("own") + "\n");
E(@() t.missing);
E(@() t.missing = 1);
E(@() t.setdelegate(5));
E(@() d.setdelegate(t));
E(@() t.setdelegate(t));
local mt = { function _add(o) { return "add " + o; }, function _get(k) { return "got " + k; }, function _tostring() { return "TT"; },
             function _typeof() { return "tt"; }, function _call(env, x) { return "called " + x; }, function _unm() { return "neg"; } };
local u = {}.setdelegate(mt);
print((u + 1) + " " + u.foo + " " + u + " " + typeof u + " " + u(7) + " " + (-u) + " " + u.len() + "\n");
local d2 = { function _add(o) { return "deep"; } }; local d1 = {}.setdelegate(d2); local w = {}.setdelegate(d1);
E(@() w + 1);
local sd = { function _set(k, v) { ::print("set " + k + "=" + v + "\n"); }, function _newslot(k, v) { ::print("newslot " + k + "\n"); }, function _delslot(k) { return "dd"; } };
local x = {a = 1}.setdelegate(sd);
x.b = 2; x.c <- 3; x.a <- 9; print(x.rawin("c") + " " + x.a + " " + (delete x.a) + " " + x.rawin("a") + "\n");
local cd = { function _cloned(o) { ::print("cloned\n"); } }; local y = {k = 1}.setdelegate(cd); local z = clone y; print(z.k + " " + (z.getdelegate() == cd) + "\n");
// weak references
local tb = {}; local wr = tb.weakref();
print(typeof wr + " " + (wr.ref() == tb) + " " + (tb.weakref() == wr) + " " + typeof (1).weakref() + " " + (wr == tb) + "\n");
function drop() { tb = null; } drop(); print(wr.ref() + "\n");
local holder = { w = null }; local target = [1,2]; holder.w = target.weakref();
print(typeof holder.w + " " + holder.w.len() + " " + typeof holder.rawget("w") + "\n");
function drop2() { target = null; } drop2(); print(holder.w + "\n");
E(@() null.weakref());
E(function() { foreach (k in wr) print(k); });
E(@() clone wr);
E(@() wr.x);
print(("" + wr).slice(0, 10) + "\n");
local arr = [{}.weakref()]; print(arr[0] + "\n");
