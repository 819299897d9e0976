// Table and array reads and writes, with integer and string keys.
local t = {}, a = array(1000, 0), rec = { hits = 0, misses = 0 }
for (local i = 0; i < 1000; i++) t[i] <- i
for (local n = 0; n < 2000000; n++) {
    local k = n % 1000
    a[k] = a[k] + t[k]
    t[k] = a[k] & 0xFFFF
    if (a[k] > 30000) rec.hits++; else rec.misses++
}
print("result " + (rec.hits + rec.misses + t[7]) + "\n")
