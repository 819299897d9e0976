// A long string built piece by piece.
local s = ""
for (local i = 0; i < 20000; i++) s += "piece" + i + ","
print("result " + s.len() + "\n")
