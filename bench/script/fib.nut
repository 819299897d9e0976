// Recursive calls: fib(27).
function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
print("result " + fib(27) + "\n")
