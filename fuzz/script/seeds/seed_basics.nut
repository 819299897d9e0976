print("hello " + 1 + "\n");
local a = 0;
for (local i = 0; i < 10; i++) a += i;
print(a + "\n");
function fib(n) { return n < 2 ? n : fib(n-1) + fib(n-2); }
print(fib(20) + "\n");
local t = { x = 1, y = "two", function f() { return x + 1; } }
print(t.f() + " " + t.y + "\n");
local arr = [1, 2, 3]
arr.append(4)
foreach (i, v in arr) print(i + ":" + v + " ");
print("\n" + arr.len() + "\n")
assert(7 / 2 == 3 && -7 / 2 == -3 && -7 % 3 == -1 && 7 % 0 == 7);
assert((0 || "x") == "x" && (0 && 1) == 0 && typeof (1 < 2) == "bool");
assert(!(0 == false) && !(null == false) && 1 == 1.0 && null < 1);
assert("x" + 1 + 2 == "x12" && 1 + 2 + "x" == "3x" && "" + 3.0 == "3");
assert(format("%5.1f|%-3d|%X", 2.25, 7, 255) == "  2.2|7  |FF");
assert(split(",a,", ",").len() == 2 && "abc"[-1] == 'c');
local fs = []; for (local i = 0; i < 3; i++) fs.append(@() i);
assert(fs[0]() == 3);
enum E { A, B = 10, C }  assert(E.C == 1);
local o = { function w() { gv = 2; } }; ::gv <- 1; o.w(); assert(::gv == 2);
print("ok\n")
