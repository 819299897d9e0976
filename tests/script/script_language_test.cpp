// Language behaviour: small scripts with the output they print or the error they end in.
#include "script_test_util.h"

#include <gtest/gtest.h>

namespace {

const Case kCases[] = {
    // the regression list of behaviours observed on the reference interpreter
    {"regressions",
     R"(assert(7 / 2 == 3 && -7 / 2 == -3 && -7 % 3 == -1 && 7 % 0 == 7);
assert((0 || "x") == "x" && (0 && 1) == 0 && typeof (1 < 2) == "bool");
assert(!(0 == false) && !(null == false) && 1 == 1.0 && null < 1);
assert("x" + 1 + 2 == "x12" && 1 + 2 + "x" == "3x" && "" + 3.0 == "3");
assert(format("%5.1f|%-3d|%X", 2.25, 7, 255) == "  2.2|7  |FF");
assert(split(",a,", ",").len() == 2 && "abc"[-1] == 'c');
local fs = []; for (local i = 0; i < 3; i++) fs.append(@() i);
assert(fs[0]() == 3);
enum E { A, B = 10, C }  assert(E.C == 1);
local o = { function w() { gv = 2; } }; ::gv <- 1; o.w(); assert(::gv == 2);
print("ok"))",
     "ok", nullptr},

    // 32-bit integers wrap; division truncates; % takes the dividend's sign
    {"int_edges",
     R"(print((0x7FFFFFFF + 1) + " " + (-7 / 2) + " " + (-7 % 2) + " " + (7 % 0) + " " + (-7 % 0))
print(" " + (1 << 31) + " " + (-1 >>> 28) + " " + (-8 >>> 1) + " " + (-8 >> 1) + " " + (1 << 33))
local m = -2147483647 - 1
print(" " + (m / -1) + " " + (m % -1) + " " + (-m) + " " + (m * -1) + " " + 2147483648 + " " + 0xFFFFFFFF))",
     "-2147483648 -3 -1 7 -7 -2147483648 15 2147483644 -4 2 -2147483648 0 -2147483648 -2147483648 "
     "-2147483648 -1",
     nullptr},
    {"int_literals", "print(017 + \" \" + 0x1F + \" \" + 'A' + \" \" + '\\n' + \" \" + 0x)", "15 31 65 10 0", nullptr},
    {"float_conversions_never_overflow",
     "print((1e30).tointeger() + \" \" + (-2.5).tointeger() + \" \" + exp(100) + \" \" + [7][0.9] + \" \" + \"1e300\".tofloat())",
     "-2147483648 -2 inf 7 inf", nullptr},
    {"division_by_zero", "print(7 / 0)", "", "division by zero"},
    {"float_division_by_zero_is_not_an_error", "print((1.0 / 0) > 1e30)", "true", nullptr},
    // & binds tighter than ^, << tighter than >, and < and > tighter than ==
    {"operator_precedence", "print((6 ^ 3 & 5) + \" \" + (5 > 1 << 2) + \" \" + (1 < 2 == 2 > 1))", "7 true true", nullptr},
    {"bitwise_needs_integers", "print(1.5 & 1)", "", "bitwise op between 'float' and 'integer'"},
    {"bitwise_not_on_float", "print(~1.5)", "", "attempt to perform a bitwise op on a float"},

    // `+` converts the other side when either is a string; floats print like %g
    {"string_conversion",
     R"(print("x" + 1 + 2 + " " + (1 + 2 + "x") + " " + ("" + 3.0) + " " + ("" + 2.5) + " " + true + " ")
print(1.0 / 3 + " " + 1234567.0 + " " + 0.00001 + " " + 1e20 + " " + -0.0 + " " + ('a' + 'b') + " ")
print("" + null))",
     "x12 3x 3 2.5 true 0.333333 1.23457e+06 1e-05 1e+20 -0 195 (null : 0x(nil))", nullptr},
    {"bool_conversions", "print(true.tointeger() + false.tostring() + true.tofloat())", "1false1", nullptr},
    {"string_increment_appends", "local s = \"a\"; s++; s += 5; print(s)", "a15", nullptr},
    {"arith_type_error", "local n = null; print(n + 1)", "", "arith op + on between 'null' and 'integer'"},
    {"string_times_int", "print(\"ab\" * 2)", "", "arith op * on between 'string' and 'integer'"},
    {"negate_string", "print(-\"a\")", "", "attempt to negate a string"},

    {"format_widths",
     R"(print(format("%-6s|%04X|%.2f", "ab", 255, 2.5) + "|" + format("%5s|%-5s|%.1s|%%|%c|%o", "ab", "cd", "xy", 65, 8))
print("|" + format("%+d|% d|%x|%e|%g|%99d", 5, 5, -1, 1.5, 0.5, 1).len()))",
     "ab    |00FF|2.50|   ab|cd   |x|%|A|10|131", nullptr},
    {"format_width_limit", "format(\"%100d\", 1)", "", "width format too long"},
    {"format_precision_limit", "format(\"%.100f\", 1.0)", "", "precision format too long"},
    {"format_int_expected", "format(\"%d\", \"x\")", "", "integer expected for the specified format"},
    {"format_string_expected", "format(\"%s\", 1)", "", "string expected for the specified format"},
    {"format_not_enough", "format(\"%d %d\", 1)", "", "not enough paramters for the given format string"},
    {"format_length_modifier", "format(\"%ld\", 1)", "", "invalid format"},

    {"foreach_forms",
     R"(foreach (v in [10, 20]) print(v + ",")
foreach (i, v in ["a", "b"]) print(i + v + ",")
foreach (i, c in "hi") print(i + ":" + c + ",")
local t = {x = 1}; foreach (k, v in t) print(k + "=" + v + ",")
local a = [1]; foreach (v in a) if (a.len() < 3) a.append(v + 1)
print(a.len()))",
     "10,20,0a,1b,0:104,1:105,x=1,3", nullptr},
    {"foreach_over_integer", "foreach (x in 5) print(x)", "", "cannot iterate integer"},

    {"closures",
     R"(function counter() { local n = 0; return function() { return ++n; }; }
local c1 = counter(), c2 = counter(); c1(); c1();
print(c1() + " " + c2() + " ")
local shared = 1; local get = @() shared; local set = function(x) { shared = x; }
set(7); print(get() + " " + shared + " ")
local fs = []; local i = 0
while (i < 3) { local j = i; fs.append(@() j); i++ }
print(fs[0]() + "" + fs[1]() + fs[2]() + " ")
local last = []; foreach (v in [1, 2]) last.append(@() v)
print(last[0]() + " ")
function outer() { local x = 1; local f = function() { return function() { return x; }; }; x = 5; return f()(); }
print(outer()))",
     "3 1 7 7 012 2 5", nullptr},
    {"default_and_variable_arguments",
     R"(function d(a, b = 10, c = "x") { return a + b + c; }
function va(a, ...) { local s = a; foreach (x in vargv) s += x; return s + "/" + vargv.len(); }
print(d(1) + " " + d(1, 2) + " " + d(1, 2, "y") + " " + va(1) + " " + va(1, 2, 3)))",
     "11x 3x 3y 1/0 6/2", nullptr},
    {"defaults_see_enclosing_scope_only", "function f(a, b = a * 2) {}", "", "the index 'a' does not exist"},
    {"wrong_argument_count", "function f(a, b) {} f(1)", "", "wrong number of parameters"},
    {"too_many_arguments", "function f(a) {} f(1, 2)", "", "wrong number of parameters"},
    {"local_function_not_visible_inside_itself", "local function f(n) { return n ? f(n - 1) : 0; } f(1)", "",
     "the index 'f' does not exist"},
    {"global_recursion", "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } print(fib(15))", "610",
     nullptr},
    // the frame owns its closure: here no register references the callee after the tail call
    {"tail_call_to_a_closure_only_the_caller_holds",
     R"(function id(x) { return x; }
function outer(i) { local f = function(n) { local q1 = @(x) x + 1000, q2 = @(x) x; local r = id(n); return "const-string-" + r + q1(1); }; return f(i); }
local out = ""; for (local i = 0; i < 3; i++) out += outer(i) + ";";
function o2() { local f = function() { local x = 1 < 2; local y = [1,2,3]; return "a" + x + y.len(); }; return f(); }
function o3() { return (function(a) { local z = [a]; return z[0] * 2; })(5); }
function t(g) { return g(); } function mk() { return @(n) n * 2; }
print(out + o2() + o3() + t(function() { return mk()(21); }))
local f = function(n) { local q = [n]; return q[0] + 1; }; return f(5);)",
     "const-string-01001;const-string-11001;const-string-21001;atrue31042", nullptr},
    {"tail_calls_do_not_grow_the_stack",
     "function loop(n) { if (n == 0) return \"done\"; return loop(n - 1); } print(loop(1000000))", "done", nullptr},

    // a new local takes the register after the last one, whatever temporaries its initialiser left
    {"locals_from_computed_index_calls",
     R"(local a = [@(x) x]; local r = a[0](4); print(r + " ")
local r2 = a[0](4); local q = 9; print(r2 + " " + q + " ")
function f(a) { local r = a[0](4); local s = "x" + r; return s; } print(f(a) + " ")
local t = {f = @(x) x}; local r3 = t["f" + ""](4); local i = 0; local r4 = a[i + 0](4); print(r3 + "" + r4 + " ")
for (local j = a[0](0); j < 2; j++) { local z = 7; print(j + ":" + z + " "); }
foreach (v in a[0]([5, 6])) { local z = 8; print(v + "/" + z + " "); }
local s = a[0](15), s2 = 16; local g = a[0](20) + a[0](21); local h = 22; print(s + "," + s2 + "," + g + "," + h + " ")
try { local e1 = a[0](18); local e2 = 19; print(e1 + "," + e2 + " "); } catch (e) {}
switch (a[0](3)) { case 3: local w = 1; print("sw" + w + " "); }
local k = [a[0]][0](23); local fn = a[0](function() { return k; }); local k2 = 24; print(k + " " + fn() + k2))",
     "4 4 9 x4 44 0:7 1:7 5/8 6/8 15,16,41,22 18,19 sw1 23 2324", nullptr},
    {"undefined_variable", "print(nope)", "", "the index 'nope' does not exist"},
    {"assign_to_undefined_global", "function f() { brandnew = 1; } f()", "", "the index 'brandnew' does not exist"},
    {"call_null", "local f = null; f()", "", "attempt to call 'null'"},
    {"comparison_error", "print(1 < \"a\")", "", "comparison between '1' and 'a'"},
    {"comparison_error_types", "print([] < {})", "", "comparison between 'array' and 'table'"},
    {"set_into_string", "local s = \"abc\"; s[0] = 65", "", "trying to set 'string'"},
    {"null_key", "local t = {}; t[null] <- 1", "", "null cannot be used as index"},
    {"newslot_on_array", "local a = [1]; a[0] <- 2", "", "indexing array with integer"},
    {"array_index_out_of_range", "local a = [1]; print(a[5])", "", "the index '5' does not exist"},
    {"assert_failure", "assert(0)", "", "assertion failed"},
    {"bad_conversion", "print(\"abc\".tointeger())", "", "cannot convert the string"},
    {"missing_builtin_method", "local t = {}; t.keys()", "", "the index 'keys' does not exist"},

    {"try_catch_thrown_table",
     R"(try { throw { code = 3, why = "bad" } } catch (e) { print(e.code + e.why) }
try { local x = nothere; } catch (e) { print(" " + e) }
function deep(n) { if (n == 0) throw "bottom"; deep(n - 1); }
try { deep(5) } catch (e) { print(" " + e) }
try { [1, 2].map(function(x) { throw "from callback"; }) } catch (e) { print(" " + e) }
for (local i = 0; i < 3; i++) { try { if (i == 1) break; } catch (e) {} }
try { throw 5 } catch (e) { print(" " + typeof e) })",
     "3bad the index 'nothere' does not exist bottom from callback integer", nullptr},

    {"statements",
     R"(local z = 1
-1
print(z + " ")
if (z) print("a"); else print("b");
if (!z) { print("c") } else { print("d") }
local k = 0; do { k++; } while (k < 5); print(" " + k)
switch (2) { case 1: print(" one"); case 2: print(" two"); case 3: print(" three"); break; default: print(" def") }
switch ("q") { case "x": print("x"); default: print(" default") }
for (local i = 0, j = 3; i < j; i++, j--) print(" " + i + j)
local n = 0; while (true) { if (++n > 3) break; if (n == 2) continue; print(" w" + n) }
print(" " + (1 ? "t" : "f") + (0 ? "t" : null ? "n" : "e")))",
     "0 bc 5 two three default 03 12 w1 w3 te", nullptr},
    // a `}` ends a statement as a line break does; call arguments need no commas
    {"statement_after_closing_brace",
     "local c = {} c.x <- 3; x <- function() { return 2 } print(x() + c.x)\nif (c.x) c.y <- {} else c.y <- 1; print(\" \" + typeof c.y)",
     "5 table", nullptr},
    {"call_arguments_without_commas",
     "function f(a, b, c) { return a * 100 + b * 10 + c } print(f(1 2, 3) + \" \" + f(1, 2 -3, 4) + \" \" + [\"x\"].len())", "123 94 1",
     nullptr},
    {"trailing_comma_in_call", "print(1,)", "", "expression expected"},
    {"two_statements_on_one_line", "local a = 1 local b = 2", "", "end of statement expected (; or lf)"},
    {"else_needs_semicolon_on_same_line", "local x; if (1) x = 1 else x = 2", "",
     "end of statement expected (; or lf)"},
    {"do_while_semicolon_not_in_body", "local k = 0; do k++; while (k < 5)", "", "expected 'while'"},
    {"default_must_be_last", "switch (1) { default: print(1); case 2: print(2); }", "", "expected '}'"},
    {"break_outside_loop", "break", "", "'break' has to be in a loop block"},
    {"continue_in_switch_without_loop", "switch (1) { case 1: continue; }", "",
     "'continue' has to be in a loop block"},
    {"assign_to_expression", "local x = 1; (x) = 2", "", "can't assign expression"},
    {"newslot_on_local", "local x; x <- 1", "", "can't 'create' a local slot"},
    {"increment_expression", "local x = 2--3", "", "can't '++' or '--' an expression"},
    {"delete_local", "local x = 1; delete x", "", "cannot delete an (outer) local"},

    {"lexer_errors_newline_in_string", "local s = \"ab\ncd\"", "", "newline in a constant"},
    {"lexer_errors_unfinished_string", "local s = \"ab", "", "unfinished string"},
    {"lexer_errors_comment", "/* open", "", "missing \"*/\" in comment"},
    {"lexer_errors_comments_do_not_nest", "local x = 1 /* a /* b */ */", "", "expression expected"},
    {"lexer_errors_escape", "local s = \"\\q\"", "", "unrecognised escaper char"},
    {"lexer_errors_hex_escape", "local s = \"\\xg\"", "", "hexadecimal number expected"},
    {"lexer_errors_octal", "local n = 08", "", "invalid octal number"},
    {"lexer_errors_hex_digits", "local n = 0x123456789", "", "too many digits for an Hex number"},
    {"lexer_errors_exponent", "local n = 1e", "", "exponent expected"},
    {"lexer_errors_empty_char", "local n = ''", "", "empty constant"},
    {"lexer_errors_long_char", "local n = 'ab'", "", "constant too long"},
    {"lexer_errors_stray_character", "local n = $", "", "expression expected"},
    {"lexer_accepts_all_comment_forms", "#!/usr/bin/sq\n// line\nprint(/* inline */ 1) # trailing", "1", nullptr},
    {"float_literal_needs_parens_for_methods", "local s = 1.5.tostring()", "", "end of statement expected (; or lf)"},
    {"exponent_literal_needs_parens_for_methods", "local x = 1e10.tointeger()", "", "end of statement expected (; or lf)"},
    {"exponent_literal_forms", "print(1e3 + \" \" + 2.5E-1 + \" \" + 1.e2 + \" \" + 1e+5 + \" \" + (1e1).tointeger())",
     "1000 0.25 100 100000 10", nullptr},
    {"defaults_and_varargs_do_not_mix", "function f(a = 1, ...) {}", "",
     "function with default parameters cannot have variable number of parameters"},
    {"defaults_must_be_trailing", "function f(a = 1, b) {}", "", "expected '='"},
    {"namespaced_function_statement",
     "Shapes <- {}\nfunction Shapes::square(s) { return s * s; }\nprint(Shapes.square(3) + \" \" + (\"square\" in getroottable()))",
     "9 false", nullptr},
    {"switch_compares_numerically", "switch (1.0) { case 1: print(\"match\"); break; default: print(\"none\") }", "match",
     nullptr},
    {"newline_continues_a_call", "local x = 5\n(print(\"hi\"))", "hi", "attempt to call 'integer'"},
    {"const_and_enum",
     R"(const LIMIT = 64; const NEG = -5; const NAME = "n"
enum Color { Red, Green, Blue = 10, Alpha }
print(LIMIT + NEG + NAME + " " + Color.Green + Color.Blue + Color.Alpha + " " + ("LIMIT" in getroottable())))",
     "59n 1102 false", nullptr},
    {"const_needs_literal", "const C = 1 + 2;", "", "end of statement expected (; or lf)"},
    {"assign_to_const", "const C = 1; C = 2", "", "can't assign expression"},

    {"tables_and_arrays",
     R"(local t = { name = "box", size = 3, [10] = "ten", ["with space"] = 1, "json": 7
  function area() { return size * size; } }
print(t.area() + t[10] + t["with space"] + t.json + " " + t.len() + " ")
t.extra <- 1; print(delete t.extra + " " + ("extra" in t) + " " + (1 in t) + " ")
local a = [3, 1, 2]
a.sort(); a.insert(0, 0); a.push(9); a.remove(1)
print(a.len() + ":" + a[0] + a[1] + a[2] + a[3] + " " + a.top() + " " + a.pop() + " " + a.find(2) + " ")
print([1, 2, 3].map(@(x) x * 2).reduce(@(s, x) s + x) + " " + [1, 2, 3, 4].filter(@(i, v) v % 2 == 0).len() + " ")
local b = array(3, 0); b.resize(5, 1); b.reverse(); print(b[0] + "" + b[4] + " " + b.slice(1, 3).len())
local sorted = [3, 1, 2]; sorted.sort(@(x, y) y <=> x); print(" " + sorted[0] + sorted[2]))",
     "9ten17 6 1 false false 4:0239 9 9 1 12 2 10 2 31", nullptr},
    {"rawget_missing", "local t = {}; t.rawget(\"k\")", "", "the index doesn't exist"},
    {"pop_empty", "[].pop()", "", "empty array"},

    {"string_methods",
     R"(print("Hello".slice(1, 3) + " " + "Hello".slice(-3) + " " + "Hello".find("l") + " " + "abc".toupper())
print(" " + "x".len() + " " + "12abc".tointeger() + " " + "ff".tointeger(16) + " " + "1e3".tofloat())
print(" " + strip("  a b  ") + "|" + lstrip("  a") + "|" + rstrip("a  ") + "|" + startswith("abc", "ab") + endswith("abc", "bc"))
print(" " + split("a,b,,c", ",").len() + split(",,", ",").len() + split("", ",").len() + " " + (65).tochar()))",
     "el llo 2 ABC 1 12 255 1000 a b|a|a|truetrue 420 A", nullptr},
    // base 10 reads a decimal number (saturating at the 32-bit bounds); tofloat reads no inf,
    // nan or hex; base 0 takes C prefixes
    {"string_to_number",
     R"(print("2147483648".tointeger() + " " + "-2147483649".tointeger() + " " + "99999999999999999999".tointeger())
print(" " + "1e3".tointeger() + " " + " -12.5x".tointeger() + " " + "7e".tointeger() + " " + "ffffffff".tointeger(16))
print(" " + "0x10".tointeger(0) + " " + "010".tointeger(0) + " " + "-0x1f".tointeger(16) + " " + "0x10".tofloat())
print(" " + "1.5e2".tofloat() + " " + " -.5".tofloat() + " " + "2e".tofloat()))",
     "2147483647 -2147483648 2147483647 1000 -12 7 2147483647 16 8 -31 0 150 -0.5 2", nullptr},
    {"tofloat_inf", "\"inf\".tofloat()", "", "cannot convert the string"},
    {"tofloat_nan", "\"nan\".tofloat()", "", "cannot convert the string"},
    {"tointeger_base_1", "\"1\".tointeger(1)", "", "cannot convert the string"},
    {"in_string_and_nan_equality",
     "local n = 0.0 / 0.0; print((0 in \"ab\") + \" \" + (2 in \"ab\") + (\"a\" in \"ab\") + \" \" + (n == n) + "
     "(n != n) + (0.0 == -0.0) + \" \" + ({[n] = 1}[n]))",
     "true falsefalse truefalsetrue 1", nullptr},
    {"clone_integer", "local x = clone 5", "", "cloning a integer"},
    {"clone_string", "local x = clone \"s\"", "", "cloning a string"},
    {"delete_from_array", "local a = [1]; delete a[0]", "", "attempt to delete a slot from a array"},
    {"const_needs_scalar", "const C = [1]", "", "scalar expected : integer,float or string"},
    {"slice_out_of_range", "\"Hello\".slice(0, 10)", "", "slice out of range"},
    {"slice_wrong_indexes", "\"Hello\".slice(3, 1)", "", "wrong indexes"},

    {"math_library", "print(abs(-3.9) + \" \" + floor(2.7) + \" \" + pow(2, 10) + \" \" + (PI > 3.14) + \" \" + sqrt(16))",
     "3 2 1024 true 4", nullptr},

    {"class_stays_reserved", "local class = 1", "", "expected 'IDENTIFIER'"},

    // limits: every runaway ends in a script error
    {"deep_recursion", "function f(n) { return 1 + f(n + 1); } f(0)", "", "stack overflow"},
    {"runaway_string", "local s = \"x\"; while (true) s += s;", "", "string too long (limit 16M characters)"},
    {"runaway_array", "local a = []; while (true) a.append(a.len());", "", "array too big (limit 4M elements)"},
    {"runaway_nesting", "local x = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                        "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                        "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                        "1",
     "", "script nesting too deep"},
};

class ScriptCase : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptCase, RunsAsExpected) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Language, ScriptCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Every initialiser form must leave the new local in its own register, at top level and in a
// function: a following local (or temporary) used to overwrite it.
TEST(ScriptLocals, InitialiserDoesNotShareTheNextLocalsRegister) {
    const char *forms[][2] = {
        {"a[0](4) + 0", "4"}, {"typeof a[0](4)", "integer"}, {"-a[0](-4)", "4"}, {"a[0](4) == 4", "true"},
        {"(a[0](4))", "4"}, {"a[0](4).tostring()", "4"}, {"a[0](a[0](4))", "4"}, {"a[0 + 0](4)", "4"},
        {"(u[0] = 4)", "4"}, {"(u[i + 0] = 4)", "4"}, {"(t[\"a\" + \"\"] <- 4)", "4"}, {"++u[0] + 2", "4"},
        {"a[b](4)", "4"}, {"t[k](4)", "4"}, {"t.f(4)", "4"}, {"u[0] * 4", "4"}, {"(u[0] += 3)", "4"},
        {"u[0]++ + 3", "4"}, {"c ? a[0](4) : 0", "4"}, {"c && a[0](4)", "4"}, {"[a[0]][0](4)", "4"},
        {"mk()[0](4)", "4"}, {"mk()[i + 0](4)", "4"}, {"(mk()[0] = 4)", "4"},
    };
    for (const auto &f : forms) {
        std::string decl = std::string("local u = [1], t = {f = @(x) x}; local r = ") + f[0] + "; local q = 9; ";
        std::string src = "local a = [@(x) x], b = 0, k = \"f\", i = 0, c = 1; function mk() { return [@(x) x]; }\n"
                          "function g(a, b, k, i, c) { " + decl + "return r + \" \" + q; }\n" +
                          decl + "print(r + \" \" + q + \"|\" + g(a, b, k, i, c))";
        TestVm vm;
        EXPECT_TRUE(SQ_SUCCEEDED(vm.run(src))) << f[0] << ": " << vm.last_error();
        EXPECT_EQ(vm.out, std::string(f[1]) + " 9|" + f[1] + " 9") << f[0];
    }
}

// Array literals and compiled functions are charged against the heap limit. A filler takes
// the heap close to the limit, so the runaway loops reach it quickly.
TEST(ScriptLimits, LiteralsAndCompiledCodeCountAgainstTheHeap) {
    const std::string fill = "local fill = [array(4194304), array(4194304), array(4194304), array(3145728)];\n";
    std::string literal = "[0";
    for (int k = 1; k < 400; ++k) literal += ",0";
    literal += "]";
    const std::string cases[] = {
        fill + "local a = []; for (local i = 0; i < 20000; i++) a.append(" + literal + "); print(\"done\")",
        fill + "local src = \"return [i\"; for (local k = 1; k < 4000; k++) src += \",i\"; src += \"];\"\n"
               "local a = []; for (local i = 0; i < 2000; i++) a.append(compilestring(src)); print(\"done\")",
    };
    for (const std::string &src : cases) {
        TestVm vm;
        EXPECT_TRUE(SQ_FAILED(vm.run(src)));
        EXPECT_EQ(vm.last_error(), "out of memory");
        EXPECT_EQ(vm.out, "");
    }
}

// A caught (or uncaught) error must not leave the unwound frames' values pinned in the stack:
// after a caught "out of memory" the memory is free again. fill() takes the heap to the brim.
TEST(ScriptErrors, UnwoundFramesReleaseTheirValues) {
    const std::string fill =
        "function fill(a) { try { for (;;) a.append(array(1 << 20)); } catch (e) {} for (;;) a.append(array(1000)); }\n";
    TestVm vm;
    EXPECT_TRUE(SQ_SUCCEEDED(vm.run(fill + R"(local function f() { local x1 = 0, x2 = 0, x3 = 0; local a = []; fill(a); }
local ok = 0;
try { f(); } catch (e) { ok = 1; }
::print("ok=" + ok + " ")
local b1 = array(1 << 16);
local keep = []; try { fill(keep); } catch (e) { print((keep.len() > 10) + " " + e + " ") }
keep = null; local b2 = array(1 << 16); print(b1.len() + b2.len()))")))
        << vm.last_error();
    EXPECT_EQ(vm.out, "ok=1 true out of memory 131072");

    // the same when the error leaves the host's call
    TestVm host;
    EXPECT_TRUE(SQ_SUCCEEDED(host.run(fill + "function f() { local x1 = 0, x2 = 0, x3 = 0, x4 = 0; local a = []; fill(a); }")));
    EXPECT_TRUE(SQ_FAILED(host.run("f()")));
    EXPECT_EQ(host.last_error(), "out of memory");
    EXPECT_TRUE(SQ_SUCCEEDED(host.run("local b = array(1 << 16); print(b.len())"))) << host.last_error();
    EXPECT_EQ(host.out, "65536");
}

// Calls take hundreds of arguments (a host native takes up to 259); those beyond the
// registers travel in an array and arrive in order, for script functions and natives alike.
TEST(ScriptCalls, ManyArguments) {
    auto list = [](int n, const char *item) {
        std::string s;
        for (int k = 0; k < n; ++k) s += (k ? "," : "") + std::string(item == nullptr ? std::to_string(k) : item);
        return s;
    };
    std::string src = "function f(a, ...) { local s = a; foreach (x in vargv) s += x; return vargv.len() + \":\" + s; }\n"
                      "local t = {f = f}; local r = f(" + list(263, nullptr) + "); local q = 9;\n"
                      "print(r + \" \" + q + \" \" + t.f(" + list(200, nullptr) + ") + \" \" + (1 + f(" + list(199, nullptr) +
                      ").len()) + \" \")\n"
                      "print(format(\"" + list(260, "%d") + "\", " + list(260, nullptr) + ").len())";
    TestVm vm;
    EXPECT_TRUE(SQ_SUCCEEDED(vm.run(src))) << vm.last_error();
    EXPECT_EQ(vm.out, "262:34453 9 199:19900 10 " + std::to_string(list(260, nullptr).size()));

    TestVm wrong;
    EXPECT_TRUE(SQ_FAILED(wrong.run("function g(a) {} g(" + list(300, nullptr) + ")")));
    EXPECT_EQ(wrong.last_error(), "wrong number of parameters");
}

// The column counts the characters read on the line, without the lexer's lookahead.
TEST(ScriptErrors, CompileErrorLayoutAndPositions) {
    const char *cases[][2] = {
        {"local x = 1\nlocal y = ;", "(2) column = (11) : error expression expected"},
        {"local x = 1\nlocal y = ; // more", "(2) column = (11) : error expression expected"},
        {"\nlocal a = 1 local b = 2\n", "(2) column = (17) : error end of statement expected (; or lf)"},
        {"local s = \"ab\\q\"", "(1) column = (14) : error unrecognised escaper char"},
        {"function f() {\n  local x = 1\n", "(3) column = (1) : error expression expected"},
        {"print(1, 2", "(1) column = (10) : error expression expected"},
        {"switch (1) { case 1:", "(1) column = (20) : error expression expected"},
        {"local a = 1\nbreak\nlocal b = 2", "(2) column = (5) : error 'break' has to be in a loop block"},
        {"enum E { A }\nlocal x = E.B;", "(2) column = (14) : error invalid constant [E.B]"},
    };
    for (const auto &c : cases) {
        TestVm vm;
        EXPECT_TRUE(SQ_FAILED(vm.run(c[0], "broken.nut")));
        EXPECT_EQ(vm.err, std::string("broken.nut line = ") + c[1] + "\n") << c[0];
    }
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run("local x = 1\nlocal y = ;", "broken.nut")));
    EXPECT_EQ(vm.last_error(), "expression expected");
}

TEST(ScriptErrors, RuntimeErrorDump) {
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run("function inner(a, b) { local s = \"str\"; return a + b; }\n"
                                 "function outer(x) { local y = x * 2; inner(y, null); }\n"
                                 "outer(21);",
                                 "demo.nut")));
    EXPECT_EQ(vm.err,
              "\nAN ERROR HAS OCCURED [arith op + on between 'integer' and 'null']\n"
              "\nCALLSTACK\n"
              "*FUNCTION [inner()] demo.nut line [1]\n"
              "*FUNCTION [outer()] demo.nut line [2]\n"
              "*FUNCTION [main()] demo.nut line [3]\n"
              "\nLOCALS\n"
              "[s] \"str\"\n[b] NULL\n[a] 42\n[this] TABLE\n"
              "[y] 42\n[x] 21\n[this] TABLE\n"
              "[vargv] ARRAY\n[this] TABLE\n");
}

TEST(ScriptErrors, DumpOfNonStringErrorAndValueFormats) {
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run("function f() { local fl = 1.5, b = true, t = [], fn = print; throw {}; }\n"
                                 "return f();",
                                 "x.nut")));
    // the tail call removed main's frame
    EXPECT_EQ(vm.err,
              "\nAN ERROR HAS OCCURED [unknown]\n\nCALLSTACK\n*FUNCTION [f()] x.nut line [1]\n\nLOCALS\n"
              "[fn] NATIVECLOSURE\n[t] ARRAY\n[b] true\n[fl] 1.5\n[this] TABLE\n");
}

// A foreach without a key name shows its hidden index as the reference does.
TEST(ScriptErrors, DumpShowsTheHiddenForeachIndex) {
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run("foreach (v in [7, 8]) if (v == 8) nothere();", "f.nut")));
    EXPECT_NE(vm.err.find("\nLOCALS\n[v] 8\n[@INDEX@] 1\n[vargv] ARRAY\n[this] TABLE\n"), std::string::npos) << vm.err;
}

// A runaway recursion's report keeps the innermost frames and their locals, and says how
// many frames it left out.
TEST(ScriptErrors, DumpOfADeepStackStaysShort) {
    TestVm vm;
    EXPECT_TRUE(SQ_FAILED(vm.run("function f(n) { local d = n * 2; return 1 + f(n + 1); }\nf(0)", "deep.nut")));
    EXPECT_EQ(vm.last_error(), "stack overflow");
    std::string frames, locals;
    for (int k = 0; k < 20; ++k) {
        frames += "*FUNCTION [f()] deep.nut line [1]\n";
        locals += "[d] " + std::to_string(2 * (19998 - k)) + "\n[n] " + std::to_string(19998 - k) + "\n[this] TABLE\n";
    }
    EXPECT_EQ(vm.err, "\nAN ERROR HAS OCCURED [stack overflow]\n\nCALLSTACK\n" + frames +
                          "*... [19980] FRAMES LEFT OUT\n\nLOCALS\n" + locals);
}

TEST(ScriptErrors, CaughtErrorsPrintNothing) {
    TestVm vm;
    EXPECT_TRUE(SQ_SUCCEEDED(vm.run("try { nothere() } catch (e) {}\n"
                                    "try { compilestring(\"local = 1\") } catch (e) { print(e) }")));
    EXPECT_EQ(vm.out, "expected 'IDENTIFIER'");  // compilestring throws the bare message
    EXPECT_EQ(vm.err, "");
}

TEST(ScriptErrors, PrintAndErrorGoToTheirFunctions) {
    TestVm vm;
    EXPECT_TRUE(SQ_SUCCEEDED(vm.run("print(\"out\"); error(\"err\"); print(1.5); error(null)")));
    EXPECT_EQ(vm.out, "out1.5");
    EXPECT_EQ(vm.err, "err(null : 0x(nil))");
    EXPECT_TRUE(SQ_FAILED(vm.run("print()")));
    EXPECT_EQ(vm.last_error(), "wrong number of parameters");
}

}  // namespace
