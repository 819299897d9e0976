local c = {} c.x <- 3; x <- function() { return 2 } print(x() + c.x)
function f(a, b, c) { return a * 100 + b * 10 + c } print(f(1 2, 3) + f(1, 2 -3, 4))
print("2147483648".tointeger() + "1e3".tointeger() + "0x10".tointeger(0) + "0x10".tofloat())
local n = 0.0 / 0.0; print((n == n) + " " + (0 in "ab") + " " + {[n] = 1}[n])
try { clone 5 } catch (e) { print(e) } try { delete [1][0] } catch (e) { print(e) }
function deep(k) { return 1 + deep(k + 1) } try { deep(0) } catch (e) { print(e) }
foreach (v in [1, 2]) [3, 1, 2].sort(@(a, b) a <=> b).map(@(x) x).filter(@(i, x) x)
