class A { x = 1; constructor(v) { local q = v; bad(); } function bad() { local w = x.weakref(); return this.nosuch; } }
local cls = A;
local g = (function() { yield 1; })();
local th = newthread(function() {});
local wr = {}.weakref();
A(3);
