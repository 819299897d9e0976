local t = { a = 1 b = 2 }; print(t.a + t.b + "\n")
local a = [1 2 3]; print(a.len() + "\n")
local x; x = 1, 2; print(x + "\n")
function r() { return 1, 2; } print(r() + "\n")
local b = 1; local c = b += 3; print(b + " " + c + "\n")
print((1 - - 2) + "\n")
try { print(6 & 3 == 2) } catch(e) { print(e + "\n") }
print(("a" in t == true) + "\n")
try { print(1 < 2 < 3) } catch(e) { print(e + "\n") }
print((null <=> 1) + " " + (2 <=> 1) + " " + ("a" <=> "a") + "\n")
print((-7.5 % 2) + " " + (7 % 2.5) + "\n")
print("\0ab".len() + " " + "\x41G" + " " + @"say ""hi""" + " " + @"a\n" + "\n")
print(1. + " " + 1.e2 + " " + 2.5E-1 + " " + 1e3 + "\n")
print(true.tointeger() + " " + (1e10).tointeger() + " " + (-2.5).tointeger() + " " + false.tofloat() + "\n")
print(typeof [].append(1) + " " + typeof {}.rawset("a", 1) + "\n")
print(format("%.20f", 1.0/3) + "\n")
print("10" < "9"); print(" "); print("B" < "a"); print("\n")
print(__LINE__ + " " + __FILE__ + "\n")
local s = @"multi
line"; print(s.len() + "\n")
print(0 == false); print(null == false); print(1 == "1"); print("\n")
print([] == []); local q = []; print(q == q); print("\n")
print((1.5).tostring() + (3).tofloat() + "\n")
print("abc".slice(5 - 5) + "Hello".slice(5) + "|" + "Hello".find("") + "|" + "Hello".find("x", 10) + "\n")
print(type(1) + type(print) + type(null) + "\n")
local cnt = 0; foreach (k, v in getroottable()) cnt++; print((cnt > 10) + "\n")
print(compilestring("return 5")() + "\n")
try { compilestring("local = ") } catch (e) { print(e + "\n") }
local e2 = {}; e2[1] <- "int"; e2[1.0] <- "float"; print(e2.len() + "\n")
local arr = [1, 2]; print(arr[1.7] + "\n")
local n = null; try { n.x = 1 } catch (e) { print(e + "\n") }
try { local i = 5; i.x <- 1 } catch (e) { print(e + "\n") }
try { local aa = [1]; aa["x"] = 1 } catch (e) { print(e + "\n") }
try { local aa = [1]; print(aa["x"]) } catch (e) { print(e + "\n") }
try { print("abc"[10]) } catch (e) { print(e + "\n") }
print(split("a,b,,c", ",").len() + " " + "ABC".tolower() + "\n")
print(escape("a\"b\n") + "\n")
print(array(2).len() + " " + [1,2,3].reduce(@(a,b) a+b) + " " + [].reduce(@(a,b) a+b) + "\n")
print(abs(-2147483647 - 1) + "\n")
print(atan2(1, 1) + " " + sqrt(-1) + "\n")
