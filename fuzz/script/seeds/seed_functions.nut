function E(f) { try { local r = f(); print("ok: " + r + "\n"); } catch(e) { print("ERR: " + e + "\n"); } }
function who() { return this.name; }
local o = { name = "o" }, p = { name = "p" };
local b = who.bindenv(o);
print(b() + " " + b.call(p) + " " + (b == who) + "\n");
p.f <- b; print(p.f() + "\n");
E(@() who.bindenv(5));
E(@() who.bindenv(null));
function gone() { return who.bindenv({name = "tmp"}); }
local b2 = gone(); E(@() b2());
function chk() { return this == null; } print(chk.bindenv({})() + "\n");
local pb = print.bindenv(o); pb("native bound\n");
function defs(a, b = 1, c = "x") {}
local i = defs.getinfos();
print(i.native + " " + i.name + " " + i.parameters.len() + " " + i.parameters[0] + i.parameters[1] + " " + i.defparams.len() + i.defparams[1] + " " + i.varargs + "\n");
local vi = (function(a, ...) {}).getinfos(); foreach (x in vi.parameters) print(x + ","); print(" " + vi.name + " " + vi.varargs + "\n");
local ni = newthread.getinfos(); print(ni.native + " " + ni.name + " " + ni.paramscheck + "\n");
local mi = compilestring("return 1").getinfos(); foreach (x in mi.parameters) print(x + ","); print(" " + mi.name + " " + mi.src + "\n");
function add(a, b) { return this.b0 + a + b; }
print(add.call({b0 = 100}, 1, 2) + " " + add.pcall({b0 = 10}, 1, 2) + " " + add.acall([{b0 = 1}, 1, 2]) + " " + add.pacall([{b0 = 0}, 1, 2]) + "\n");
E(@() add.call());
E(@() add.acall([]));
E(@() add.acall({}));
print.call(null, "print via call\n");
E(@() add.pcall({}, 1, 2));
try { "abc".len.call(5) } catch (e) {}
try { newthread(print).wakeup.call(21) } catch (e) {}
