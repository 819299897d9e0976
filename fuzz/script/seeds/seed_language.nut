try { throw { code = 3 } } catch (e) { print("caught " + e.code + "\n") }
try { undefinedvar + 1 } catch (e) { print(e + "\n") }
function f(a, b) {}
try { f(1) } catch (e) { print(e + "\n") }
print((0x7FFFFFFF + 1) + " " + (-7/2) + " " + (-7%2) + " " + (7%0) + " " + (1<<31) + " " + (-1>>>28) + " " + (-2147483648 / -1) + "\n")
local s = ""; for (local i = 0; i < 5; i++) s += i; print(s + "\n")
function mk() { local n = 0; return function() { return ++n; }; }
local c1 = mk(), c2 = mk(); c1(); c1(); print(c1() + " " + c2() + "\n")
foreach (c in "ab") print(c + " ");
foreach (k, v in {a = 1}) print(k + "=" + v + "\n");
switch (2) { case 1: print("one"); case 2: print("two"); case 3: print("three"); break; default: print("def") }
print("\n")
local i = 0; do { i++ } while (i < 5); print(i + "\n")
while (true) { if (i > 7) break; i++; continue; }
print(i + "\n")
const K = 5; print(K * 2 + "\n")
function va(a, ...) { return vargv.len(); } print(va(1, 2, 3) + "\n")
function df(a, b = 10) { return a + b } print(df(1) + " " + df(1, 2) + "\n")
print(typeof 1 + 2); print("\n");
local t = {}; t.k <- 5; print(("k" in t) + " " + delete t.k + " " + ("k" in t) + "\n")
print(1.0/3); print("\n"); print(1234567.0); print("\n")
print(format("%-6s|%04X|%.2f", "ab", 255, 2.5) + "\n")
local arr = [3, 1, 2]; arr.sort(); print(arr[0] + "" + arr[1] + arr[2] + "\n")
print([1,2,3].map(@(x) x * 2).reduce(@(a, b) a + b) + "\n")
print("Hello".slice(1, 3) + " " + "Hello".find("l") + " " + "abc".toupper() + "\n")
print((65).tochar() + " " + "12abc".tointeger() + " " + "ff".tointeger(16) + "\n")
print(abs(-3.9) + " " + floor(2.7) + " " + pow(2, 10) + "\n")
