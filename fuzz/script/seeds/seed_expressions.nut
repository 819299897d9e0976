local a = 1, b = 2; local c = a + (b = 5) + b; print(c + "\n")
local t = {x = 1}; local r = t.x + (t.x = 10) + t.x; print(r + "\n")
function f(...) { local s = ""; foreach (v in vargv) s += v + ","; return s; }
local q = 1; print(f(q, q = 2, q) + "\n")
function g(x) { return x * 10; } function h(a, b) { return a + b; }
print(f(g(1), h(2, g(3))) + "\n")
function mk() { return { m = function(x) { return x + 1; } }; }
print(mk().m(1) + "\n")
local cc = true; print(f(cc ? 1 : 2, 3, cc && "y", !cc || "z") + "\n")
local k = @() "x"; t[k()] += 1; print(t.x + "\n")
local arr = [0, 0, 0]; local i = 0; arr[i++] = i; print(arr[0] + "" + arr[1] + i + "\n")
local s = "ab"; s = s + s; s += s; s = "x" + s; print(s + "\n")
local u = 0; local function inc() { u++; return u; } print(inc() + inc() * 10 + "\n")
local obj = { n = 5, function get() { return n; }, function set(v) { n = v; return this; } }
print(obj.set(7).get() + "\n")
local nested = { a = { b = { c = 3 } } }; nested.a.b.c += 4; print(nested.a.b.c + "\n")
local m = [[1, 2], [3, 4]]; m[1][0] *= 5; print(m[1][0] + "\n")
print((function(x) { return x * x; })(6) + "\n")
local z = 10; z -= 3; z *= 2; z /= 4; z %= 2; print(z + "\n")
local w = 5; local v2 = w++ + ++w; print(v2 + " " + w + "\n")
local neg = 3; print(-neg + " " + -neg++ + " " + neg + "\n")
print(("a" + 1 == "a1") + " " + (1 < 2 == true) + "\n")
local tt = {}; tt.list <- []; tt.list.append(1); tt.list.append(2); print(tt.list.len() + "\n")
local e = 0; for (local i = 0; i < 10; i += 3) e += i; print(e + "\n")
local cnt = 0; foreach (i, x in [1,2,3,4]) { if (x == 2) continue; if (x == 4) break; cnt += x; } print(cnt + "\n")
local x1 = 0; while (x1 < 3) { switch (x1) { case 1: x1 += 10; break; default: x1++; } } print(x1 + "\n")
local ff = []; for (local i = 0; i < 3; i++) { local j = i * 2; ff.append(function() { return j; }); } print(ff[0]() + "" + ff[1]() + ff[2]() + "\n")
function rec(n) { if (n <= 0) return 0; local x = n; return x + rec(n - 1); } print(rec(100) + "\n")
local tr = 0; try { try { throw "a" } catch (e) { tr = 1; throw e + "b" } } catch (e2) { print(e2 + tr + "\n") }
function thrower() { try { return 1 } catch (e) { return 2 } } print(thrower() + "\n")
for (local i = 0; i < 2; i++) { try { continue; } catch(e) {} } print("cont ok\n")
local depth = 0; function d() { try { depth++; if (depth < 50) d(); else throw "deep"; } catch (e) { throw e; } } try { d() } catch (e) { print(e + depth + "\n") }
