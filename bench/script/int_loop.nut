// Ten million iterations of adds, compares and bit operations on integers.
local sum = 0
for (local i = 0; i < 10000000; i++) {
    sum = sum + i
    if ((i & 7) == 3) sum = sum ^ (i << 2)
    sum = sum & 0xFFFFFF
}
print("result " + sum + "\n")
