function inner(a, b) { local s = "str"; return a + b; }
function outer(x) { local y = x * 2; inner(y, null); }
outer(21);
