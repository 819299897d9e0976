local fs = []
for (local i = 0; i < 5; i++) {
  local j = i * 10
  fs.append(@() j)
  if (i == 1) continue
  if (i == 3) break
}
foreach (f in fs) print(f() + " "); print("\n")
local gs = []
local k = 0
while (k < 4) {
  local m = k
  gs.append(function() { return m; })
  k++
  if (k == 2) continue
}
foreach (g in gs) print(g() + " "); print("\n")
local hs = []
foreach (i, v in [5, 6, 7]) {
  local w = v
  switch (i) { case 0: hs.append(@() w); continue; case 1: local z = w * 2; hs.append(@() z); break; default: hs.append(@() w + 100) }
}
foreach (h in hs) print(h() + " "); print("\n")
local ts = []
for (local i = 0; i < 3; i++) { try { local q = i; ts.append(@() q); if (i == 1) throw "x"; } catch (e) { local r = "c" + i; ts.append(@() r) } }
foreach (t in ts) print(t() + " "); print("\n")
function counterPair() { local n = 0; return [function() { n++; return n; }, function() { return n; }] }
local p = counterPair(); p[0](); p[0](); print(p[1]() + "\n")
local outer = 1; function lvl1() { local a = 2; return function() { local b = 3; return function() { return outer + a + b; } } }
print(lvl1()()() + "\n")
