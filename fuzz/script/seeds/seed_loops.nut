local items = [1, 2, 3], idx = 0
function next() { return idx < items.len() ? items[idx++] : null; }
local x, sum = 0
while ((x = next()) != null) sum += x
print(sum + "\n")
local a = 0, b = 0
for (local i = 0; (a = i * 2) < 10; i = i + 1, b = a) {}
print(a + " " + b + "\n")
local n = 5, c = 0
do { c = c + n; n = n - 1 } while ((n = n) > 0)
print(c + "\n")
local s = 0
for (local i = 0, j = 10; i < j && (s = s + i) < 100; i++, j--) s = s + 0
print(s + "\n")
local t = { v = 0 }
for (local i = 0; i < 3; t.v = t.v + i++) {}
print(t.v + "\n")
local y = 1 ? 2 : 3; local z = 0 ? 2 : 3; print(y + "" + z + "\n")
local w; w = y > 1 ? "big" : "small"; print(w + "\n")
local q = null; q = q || "dflt"; print(q + "\n")
local k2 = 3; k2 = k2 && k2 + 1; print(k2 + "\n")
