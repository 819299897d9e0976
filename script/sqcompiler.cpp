// Single-pass compiler from Squirrel source to register code. Locals live in registers
// resolved here; constants and enums are folded here; bare names that are neither become
// slot accesses on `this` (with the root-table fallback done by the VM).
#include "sqlexer.h"
#include "sqopcodes.h"

#include <map>

namespace sq {

namespace {

// Arguments from this register on are passed through an array (registers are 8 bits wide).
constexpr uint32_t kSpillAt = 200;
constexpr uint32_t kMaxCallArgs = 1000;  // with `this`

enum EK {
    E_VOID, E_NULL, E_TRUE, E_FALSE, E_INT, E_FLOAT, E_STR,  // E_STR: constant index a
    E_LOCAL,   // register a
    E_UPV,     // outer a
    E_INDEX,   // R[a][R[b]]
    E_INDEXK,  // R[a][K[b]]
    E_THIS,    // this[R[a]]  (root fallback)
    E_THISK,   // this[K[a]]
    E_ROOTK,   // ::K[a]
    E_REG,     // value in register a
    E_CMP,     // comparison c of R[a] and R[b] (or K[b] when k)
};

struct Exp {
    EK k = E_VOID;
    int32_t a = 0, b = 0;
    int32_t ival = 0;
    float fval = 0;
    Cmp cmp = CMP_EQ;
    bool kb = false;         // E_CMP: b is a constant
    bool is_this = false;    // E_LOCAL 0 written as `this`
    bool is_const = false;   // from a const/enum: never assignable
    bool is_base = false;    // E_REG holding `base`
    bool call_self = false;  // E_INDEX/E_INDEXK on `base`: a call passes the running `this`
};

struct LocalVar {
    Value name;
    uint32_t reg;
    uint32_t start_pc;
    bool captured = false;
};

struct Scope {
    uint32_t nactive;
    bool captured = false;
};

struct Breakable {
    uint32_t level;        // registers at or above belong to the body
    int trap_depth;
    bool is_switch;
    bool captured = false;
    std::vector<int> breaks, continues;
};

struct UpvalName {
    Value name;
    UpvalDesc desc;
};

struct FuncState {
    Proto *p;
    FuncState *parent;
    std::vector<LocalVar> actives;
    std::vector<Scope> scopes;
    std::vector<Breakable> loops;
    std::vector<UpvalName> upvals;
    std::map<std::u16string, int> str_consts;
    std::map<int32_t, int> int_consts;
    uint32_t freereg = 0;
    int trap_depth = 0;
    int last_target = -1;  // highest code index a jump was patched to
    uint32_t nactive() const { return uint32_t(actives.size()); }
};

class Compiler {
public:
    Compiler(SQVM *v, std::u16string_view src, std::u16string_view name)
        : vm_(v), lex_(src), source_name_(name) {}

    Proto *compile_main();

private:
    // ---- tokens
    // Compiling counts as work for the instruction limit: a tick per token and the text read.
    void lex() {
        prev_line_ = lex_.line();
        prev_tok_ = tok_.type;
        size_t from = lex_.pos();
        lex_.next(tok_);
        vm_->charge(64 + (lex_.pos() - from));
    }
    [[noreturn]] void error(const std::u16string &m) { lex_.error(m); }
    [[noreturn]] void error(const char *m) { lex_.error(ascii(m)); }
    void expect(int t) {
        if (tok_.type != t) {
            if (t < 256) {
                std::u16string m = u"expected '";
                m.push_back(char16_t(t));
                error(m + u"'");
            }
            error(u"expected '" + ascii(Lexer::token_text(t)) + u"'");
        }
        lex();
    }
    std::u16string expect_ident() {
        if (tok_.type != TK_IDENT) error(u"expected 'IDENTIFIER'");
        std::u16string s = tok_.sval;
        lex();
        return s;
    }
    struct Nest {
        Compiler &c;
        explicit Nest(Compiler &cc) : c(cc) {
            if (++c.nesting_ > kMaxParseNesting) c.error("script nesting too deep");
        }
        ~Nest() { --c.nesting_; }
    };

    // ---- code emission
    int emit(uint8_t op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, int32_t x = 0) {
        fs_->p->code.push_back(Instr{op, uint8_t(a), uint8_t(b), uint8_t(c), x});
        fs_->p->lines.push_back(prev_line_);
        return int(fs_->p->code.size()) - 1;
    }
    int here() const { return int(fs_->p->code.size()); }
    void patch_to(int jmp, int target) {
        fs_->p->code[size_t(jmp)].x = target - (jmp + 1);
        if (target > fs_->last_target) fs_->last_target = target;
    }
    // `local = expr`: let the instruction that computed expr into temporary `from` write the
    // local directly, unless a jump lands after it (then another path fills the temporary).
    bool retarget(uint32_t from, uint32_t to) {
        auto &code = fs_->p->code;
        if (code.empty() || fs_->last_target >= here()) return false;
        Instr &in = code.back();
        if (in.a != from) return false;
        switch (in.op) {
        case OP_LOADK: case OP_LOADINT: case OP_LOADBOOL: case OP_MOVE: case OP_GETUPV: case OP_GET:
        case OP_GETK: case OP_GETTHIS: case OP_GETTHISK: case OP_ADD: case OP_SUB: case OP_MUL:
        case OP_DIV: case OP_MOD: case OP_ADDK: case OP_SUBK: case OP_MULK: case OP_DIVK: case OP_MODK:
        case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR: case OP_USHR: case OP_BANDK:
        case OP_BORK: case OP_BXORK: case OP_SHLK: case OP_SHRK: case OP_USHRK: case OP_NEG: case OP_NOT:
        case OP_BNOT: case OP_TYPEOF: case OP_CMP: case OP_CMPK: case OP_IN: case OP_INCR:
            in.a = uint8_t(to);
            return true;
        default: return false;
        }
    }
    void patch_here(int jmp) { patch_to(jmp, here()); }
    int jump_back(uint8_t op, uint32_t a, uint32_t b, uint32_t c, int target) {
        int j = emit(op, a, b, c, 0);
        patch_to(j, target);
        return j;
    }

    uint32_t alloc_reg(uint32_t n = 1) {
        uint32_t r = fs_->freereg;
        fs_->freereg += n;
        if (fs_->freereg > 250) error("too many locals or temporaries in one function");
        if (fs_->freereg > fs_->p->maxstack) fs_->p->maxstack = fs_->freereg;
        return r;
    }
    void free_reg(int32_t r) {
        if (uint32_t(r) >= fs_->nactive() && uint32_t(r) + 1 == fs_->freereg) --fs_->freereg;
    }
    void free_exp(const Exp &e) {
        if (e.k == E_REG) free_reg(e.a);
    }
    void free_operands(const Exp &e) {
        switch (e.k) {
        case E_INDEX: free_reg(e.b); free_reg(e.a); break;
        case E_INDEXK: free_reg(e.a); break;
        case E_THIS: free_reg(e.a); break;
        case E_CMP:
            if (!e.kb) free_reg(e.b);
            free_reg(e.a);
            break;
        case E_REG: free_reg(e.a); break;
        default: break;
        }
    }

    int add_const(const Value &v) {
        auto &k = fs_->p->consts;
        if (v.t == VT::String) {
            std::u16string key(v.str()->view());
            auto it = fs_->str_consts.find(key);
            if (it != fs_->str_consts.end()) return it->second;
            k.push_back(v);
            fs_->str_consts[key] = int(k.size()) - 1;
            return int(k.size()) - 1;
        }
        if (v.t == VT::Int) {
            auto it = fs_->int_consts.find(v.i);
            if (it != fs_->int_consts.end()) return it->second;
            k.push_back(v);
            fs_->int_consts[v.i] = int(k.size()) - 1;
            return int(k.size()) - 1;
        }
        k.push_back(v);
        return int(k.size()) - 1;
    }
    int str_const(std::u16string_view s) { return add_const(Value(new_string(vm_, s))); }
    // Constant index for a literal expression, or -1.
    int const_of(const Exp &e) {
        switch (e.k) {
        case E_INT: return add_const(Value::integer(e.ival));
        case E_FLOAT: return add_const(Value::number(e.fval));
        case E_STR: return e.a;
        default: return -1;
        }
    }

    // Emits code leaving e's value in register dest (operand temps are released first;
    // each instruction reads its operands before writing its target).
    void to_reg(Exp &e, uint32_t dest) {
        free_operands(e);
        emit_into(e, dest);
    }
    uint32_t to_next(Exp &e) {
        free_operands(e);
        uint32_t r = alloc_reg();
        emit_into(e, r);
        return r;
    }
    void emit_into(Exp &e, uint32_t dest) {
        switch (e.k) {
        case E_VOID:
        case E_NULL: emit(OP_LOADNULL, dest, 1); break;
        case E_TRUE: emit(OP_LOADBOOL, dest, 1); break;
        case E_FALSE: emit(OP_LOADBOOL, dest, 0); break;
        case E_INT: emit(OP_LOADINT, dest, 0, 0, e.ival); break;
        case E_FLOAT: emit(OP_LOADK, dest, 0, 0, add_const(Value::number(e.fval))); break;
        case E_STR: emit(OP_LOADK, dest, 0, 0, e.a); break;
        case E_LOCAL:
        case E_REG:
            if (uint32_t(e.a) != dest) emit(OP_MOVE, dest, uint32_t(e.a));
            break;
        case E_UPV: case E_INDEX: case E_INDEXK: case E_THIS: case E_THISK: case E_ROOTK:
            load_copy(e, dest);
            break;
        case E_CMP:
            if (e.kb) emit(OP_CMPK, dest, uint32_t(e.a), e.cmp, e.b);
            else emit(OP_CMP, dest, uint32_t(e.a), e.cmp, e.b);
            break;
        }
        e = Exp();
        e.k = E_REG;
        e.a = int32_t(dest);
    }
    // Register holding e's value: a local's own register, or a new temporary.
    uint32_t any_reg(Exp &e) {
        if (e.k == E_LOCAL) return uint32_t(e.a);
        if (e.k == E_REG) return uint32_t(e.a);
        return to_next(e);
    }
    // Forces evaluation of pending reads (they may raise errors).
    void discharge(Exp &e) {
        switch (e.k) {
        case E_UPV: case E_INDEX: case E_INDEXK: case E_THIS: case E_THISK: case E_ROOTK:
        case E_CMP:
            to_next(e);
            break;
        default: break;
        }
    }
    bool assignable(const Exp &e) const {
        if (e.is_const) return false;
        switch (e.k) {
        case E_LOCAL: return !e.is_this;
        case E_UPV: case E_INDEX: case E_INDEXK: case E_THIS: case E_THISK: case E_ROOTK: return true;
        default: return false;
        }
    }

    // Jump taken when e is false (or true when `when_true`); returns its index.
    int cond_jump(Exp &e, bool when_true) {
        if (e.k == E_CMP && e.cmp != CMP_3WAY) {
            free_operands(e);
            uint8_t c = uint8_t(e.cmp | (when_true ? 0x80 : 0));
            if (e.kb) return emit(OP_JCMPK, c, uint32_t(e.a), uint32_t(e.b), 0);
            return emit(OP_JCMP, c, uint32_t(e.a), uint32_t(e.b), 0);
        }
        uint32_t r = any_reg(e);
        free_exp(e);
        return emit(when_true ? OP_JMPT : OP_JMPF, r);
    }

    // ---- scopes and variables
    void open_scope() { fs_->scopes.push_back(Scope{fs_->nactive()}); }
    void close_scope(bool emit_close = true) {
        Scope sc = fs_->scopes.back();
        fs_->scopes.pop_back();
        bool captured = false;
        while (fs_->nactive() > sc.nactive) {
            LocalVar &lv = fs_->actives.back();
            captured |= lv.captured;
            fs_->p->locals.push_back(LocalInfo{lv.name.str(), lv.reg, lv.start_pc, uint32_t(here())});
            fs_->p->names.push_back(lv.name);
            fs_->actives.pop_back();
        }
        if (captured && emit_close) emit(OP_CLOSE, sc.nactive);
        fs_->freereg = fs_->nactive();
    }
    // Puts e into the register the next local must occupy (a local's register is its index
    // among the actives, which upvalues rely on); temporaries left above it are dropped.
    uint32_t to_new_local(Exp &e) {
        uint32_t want = fs_->nactive();
        if (!(e.k == E_REG && uint32_t(e.a) == want)) {
            if (!(e.k == E_REG && uint32_t(e.a) > want && retarget(uint32_t(e.a), want))) to_reg(e, want);
        }
        fs_->freereg = want;
        return alloc_reg();
    }
    uint32_t declare_local(std::u16string_view name, uint32_t reg) {
        LocalVar lv;
        lv.name = Value(new_string(vm_, name));
        lv.reg = reg;
        lv.start_pc = uint32_t(here());
        fs_->actives.push_back(std::move(lv));
        if (fs_->freereg < fs_->nactive()) fs_->freereg = fs_->nactive();
        if (fs_->freereg > fs_->p->maxstack) fs_->p->maxstack = fs_->freereg;
        return reg;
    }
    int find_local(FuncState *fs, std::u16string_view name) {
        for (size_t i = fs->actives.size(); i-- > 0;)
            if (fs->actives[i].name.str()->view() == name) return int(i);
        return -1;
    }
    void mark_captured(FuncState *fs, uint32_t reg) {
        fs->actives[reg].captured = true;
        for (Breakable &b : fs->loops)
            if (reg >= b.level) b.captured = true;
    }
    int find_upval(FuncState *fs, std::u16string_view name) {
        for (size_t i = 0; i < fs->upvals.size(); ++i)
            if (fs->upvals[i].name.str()->view() == name) return int(i);
        if (!fs->parent) return -1;
        int l = find_local(fs->parent, name);
        UpvalDesc d;
        if (l >= 0) {
            mark_captured(fs->parent, uint32_t(l));
            d = UpvalDesc{true, uint32_t(l)};
        } else {
            int u = find_upval(fs->parent, name);
            if (u < 0) return -1;
            d = UpvalDesc{false, uint32_t(u)};
        }
        fs->upvals.push_back(UpvalName{Value(new_string(vm_, name)), d});
        fs->p->upvals.push_back(d);
        return int(fs->upvals.size()) - 1;
    }
    Value *find_const(std::u16string_view name) { return vm_->consts.tab()->find_str(name); }
    Exp const_exp(const Value &v) {
        Exp e;
        e.is_const = true;
        switch (v.t) {
        case VT::Int: e.k = E_INT; e.ival = v.i; break;
        case VT::Float: e.k = E_FLOAT; e.fval = v.f; break;
        case VT::String: e.k = E_STR; e.a = add_const(v); break;
        case VT::Bool: e.k = v.b ? E_TRUE : E_FALSE; break;
        default: e.k = E_NULL; break;
        }
        return e;
    }

    // ---- expressions
    void comma_expr(Exp &e) {
        assign_expr(e);
        while (tok_.type == ',') {
            lex();
            discharge(e);  // evaluated for its effects only
            free_exp(e);
            assign_expr(e);
        }
    }
    void assign_expr(Exp &e);
    void ternary(Exp &e);
    void binary(Exp &e, int level);
    void unary(Exp &e);
    void postfix(Exp &e);
    void primary(Exp &e);
    void call_args(Exp &callee);
    void store(Exp &target, Exp &val);  // target = val; val becomes the stored value
    void load_copy(const Exp &target, uint32_t dest);
    void incdec(Exp &e, int delta, bool prefix);
    void table_literal(Exp &e);
    void array_literal(Exp &e);
    void function_expr(Exp &e, const std::u16string &name, bool lambda);  // name "": anonymous
    void emit_newslot(const Exp &target, uint32_t r);
    uint32_t class_expr();
    void class_member(uint32_t cls);
    void attributes(uint32_t dest);
    Exp name_exp(const std::u16string &name);

    // ---- statements
    void statements_until_close();
    void statement();
    // A statement ends at `;`, `}`, the end of the source or a line break, or right after a `}`
    // (`local t = {} t.x <- 1` is two statements).
    void end_statement() {
        if (tok_.type == ';' || tok_.type == '}' || tok_.type == TK_EOF || tok_.nl || prev_tok_ == '}') return;
        error(u"end of statement expected (; or lf)");
    }
    void block();
    void local_stmt();
    void local_list();
    void function_stmt();
    void if_stmt();
    void while_stmt();
    void do_stmt();
    void for_stmt();
    void foreach_stmt();
    void switch_stmt();
    void try_stmt();
    void return_stmt();
    void break_continue(bool is_break);
    void const_stmt();
    void enum_stmt();
    void class_stmt();
    void yield_stmt();
    Value literal_value();
    void expression_stmt();
    void begin_loop(bool is_switch) {
        fs_->loops.push_back(Breakable{fs_->nactive(), fs_->trap_depth, is_switch, false, {}, {}});
    }
    void end_loop(int continue_target, int break_target) {
        Breakable b = std::move(fs_->loops.back());
        fs_->loops.pop_back();
        for (int j : b.breaks) {
            patch_to(j, break_target);
            if (b.captured) fs_->p->code[size_t(j)].a = uint8_t(b.level + 1);
        }
        for (int j : b.continues) {
            patch_to(j, continue_target);
            if (b.captured) fs_->p->code[size_t(j)].a = uint8_t(b.level + 1);
        }
    }
    // Moves already-emitted code [from, end) out, so it can be placed after a loop body.
    struct Chunk {
        std::vector<Instr> code;
        std::vector<int32_t> lines;
    };
    Chunk cut(int from) {
        Chunk c;
        auto &code = fs_->p->code;
        auto &lines = fs_->p->lines;
        c.code.assign(code.begin() + from, code.end());
        c.lines.assign(lines.begin() + from, lines.end());
        code.resize(size_t(from));
        lines.resize(size_t(from));
        return c;
    }
    int paste(const Chunk &c) {
        int at = here();
        fs_->p->code.insert(fs_->p->code.end(), c.code.begin(), c.code.end());
        fs_->p->lines.insert(fs_->p->lines.end(), c.lines.begin(), c.lines.end());
        fs_->last_target = std::max(fs_->last_target, here());
        return at;
    }

    Proto *new_proto(std::u16string_view name) {
        auto *p = new Proto(vm_);
        vm_->account(p, sizeof(Proto));
        p->name = Value(new_string(vm_, name));
        p->source = Value(new_string(vm_, source_name_));
        return p;
    }
    void open_function(FuncState &fs, Proto *p) {
        fs.p = p;
        fs.parent = fs_;
        fs_ = &fs;
    }
    void close_function() {
        emit(OP_RETURN, 0, 0);
        while (!fs_->scopes.empty()) close_scope(false);
        while (fs_->nactive() > 0) {
            LocalVar &lv = fs_->actives.back();
            fs_->p->locals.push_back(LocalInfo{lv.name.str(), lv.reg, lv.start_pc, uint32_t(here())});
            fs_->p->names.push_back(lv.name);
            fs_->actives.pop_back();
        }
        // compiled code counts against the heap limit like any other object
        Proto *p = fs_->p;
        vm_->account(p, sizeof(Proto) + p->code.capacity() * sizeof(Instr) + p->lines.capacity() * sizeof(int32_t) +
                            (p->consts.capacity() + p->protos.capacity() + p->names.capacity()) * sizeof(Value) +
                            p->locals.capacity() * sizeof(LocalInfo) + p->upvals.capacity() * sizeof(UpvalDesc));
        fs_ = fs_->parent;
    }

    SQVM *vm_;
    Lexer lex_;
    std::u16string source_name_;
    Token tok_;
    int prev_line_ = 1;
    int prev_tok_ = TK_EOF;  // the token before tok_
    FuncState *fs_ = nullptr;
    int nesting_ = 0;
};

// ------------------------------------------------------------------ expressions

void Compiler::assign_expr(Exp &e) {
    Nest n(*this);
    ternary(e);
    int op = tok_.type;
    switch (op) {
    case '=': case TK_NEWSLOT: case TK_PLUSEQ: case TK_MINUSEQ: case TK_MULEQ: case TK_DIVEQ:
    case TK_MODEQ: break;
    default: return;
    }
    if (op == TK_NEWSLOT) {
        if (e.k == E_LOCAL || e.k == E_UPV) error("can't 'create' a local slot");
        if (!(e.k == E_INDEX || e.k == E_INDEXK || e.k == E_THIS || e.k == E_THISK || e.k == E_ROOTK))
            error("can't assign expression");
    } else if (e.is_base) {
        error("'base' cannot be modified");
    } else if (!assignable(e)) {
        error("can't assign expression");
    }
    lex();
    Exp target = e;
    Exp val;
    assign_expr(val);
    if (op == TK_NEWSLOT) {
        uint32_t r = any_reg(val);
        emit_newslot(target, r);
        e = Exp();
        e.k = E_REG;
        e.a = int32_t(r);
        if (val.k == E_LOCAL) e.k = E_LOCAL;
        return;
    }
    if (op == '=') {
        store(target, val);
        e = val;
        return;
    }
    // compound assignment: read, operate, write back
    uint8_t aop = op == TK_PLUSEQ ? OP_ADD : op == TK_MINUSEQ ? OP_SUB : op == TK_MULEQ ? OP_MUL
                : op == TK_DIVEQ ? OP_DIV : OP_MOD;
    if (target.k == E_LOCAL) {
        int k = const_of(val);
        if (k >= 0) {
            emit(uint8_t(aop + (OP_ADDK - OP_ADD)), uint32_t(target.a), uint32_t(target.a), 0, k);
        } else {
            uint32_t r = any_reg(val);
            emit(aop, uint32_t(target.a), uint32_t(target.a), r);
        }
        e = target;
        return;
    }
    uint32_t cur = alloc_reg();
    load_copy(target, cur);
    uint32_t r = any_reg(val);
    emit(aop, cur, cur, r);
    Exp v;
    v.k = E_REG;
    v.a = int32_t(cur);
    store(target, v);
    e = v;
}

// target <- R[r], for a slot target (index, this-slot or root slot)
void Compiler::emit_newslot(const Exp &target, uint32_t r) {
    switch (target.k) {
    case E_INDEX: emit(OP_NEWSLOT, uint32_t(target.a), uint32_t(target.b), r); break;
    case E_INDEXK: emit(OP_NEWSLOTK, uint32_t(target.a), r, 0, target.b); break;
    case E_THIS: emit(OP_NEWSLOT, 0, uint32_t(target.a), r); break;
    case E_THISK: emit(OP_NEWSLOTK, 0, r, 0, target.a); break;
    default: {  // E_ROOTK
        uint32_t t = alloc_reg();
        emit(OP_LOADROOT, t);
        emit(OP_NEWSLOTK, t, r, 0, target.a);
        break;
    }
    }
}

void Compiler::load_copy(const Exp &t, uint32_t dest) {
    switch (t.k) {
    case E_UPV: emit(OP_GETUPV, dest, 0, 0, t.a); break;
    case E_INDEX: emit(OP_GET, dest, uint32_t(t.a), uint32_t(t.b)); break;
    case E_INDEXK: emit(OP_GETK, dest, uint32_t(t.a), 0, t.b); break;
    case E_THIS: emit(OP_GETTHIS, dest, uint32_t(t.a)); break;
    case E_THISK: emit(OP_GETTHISK, dest, 0, 0, t.a); break;
    case E_ROOTK:
        emit(OP_LOADROOT, dest);
        emit(OP_GETK, dest, dest, 0, t.a);
        break;
    default: emit(OP_MOVE, dest, uint32_t(t.a)); break;
    }
}

void Compiler::store(Exp &t, Exp &val) {
    if (t.k == E_LOCAL) {
        if (val.k == E_LOCAL && val.a == t.a) return;
        if (val.k == E_REG && uint32_t(val.a) >= fs_->nactive() && retarget(uint32_t(val.a), uint32_t(t.a))) {
            free_reg(val.a);
            val = t;
            return;
        }
        to_reg(val, uint32_t(t.a));
        val = t;
        return;
    }
    uint32_t r = any_reg(val);
    switch (t.k) {
    case E_UPV: emit(OP_SETUPV, r, 0, 0, t.a); break;
    case E_INDEX: emit(OP_SET, uint32_t(t.a), uint32_t(t.b), r); break;
    case E_INDEXK: emit(OP_SETK, uint32_t(t.a), r, 0, t.b); break;
    case E_THIS: emit(OP_SETTHIS, 0, uint32_t(t.a), r); break;
    case E_THISK: emit(OP_SETTHISK, 0, r, 0, t.a); break;
    default: {  // E_ROOTK
        uint32_t tr = alloc_reg();
        emit(OP_LOADROOT, tr);
        emit(OP_SETK, tr, r, 0, t.a);
        break;
    }
    }
    if (val.k != E_LOCAL) {
        val = Exp();
        val.k = E_REG;
        val.a = int32_t(r);
    }
}

void Compiler::ternary(Exp &e) {
    binary(e, 1);
    if (tok_.type != '?') return;
    lex();
    int jf = cond_jump(e, false);
    uint32_t dest = alloc_reg();
    Exp a;
    assign_expr(a);
    to_reg(a, dest);
    fs_->freereg = dest + 1;
    int jend = emit(OP_JMP);
    expect(':');
    patch_here(jf);
    Exp b;
    assign_expr(b);
    to_reg(b, dest);
    fs_->freereg = dest + 1;
    patch_here(jend);
    e = Exp();
    e.k = E_REG;
    e.a = int32_t(dest);
}

namespace {
// Binary precedence levels, lowest first.
int level_of(int t) {
    switch (t) {
    case TK_OR: return 1;
    case TK_AND: return 2;
    case '|': return 3;
    case '^': return 4;
    case '&': return 5;
    case TK_EQ: case TK_NE: case TK_CMP3: return 6;
    case '<': case TK_LE: case '>': case TK_GE: case TK_IN: case TK_INSTANCEOF: return 7;
    case TK_SHL: case TK_SHR: case TK_USHR: return 8;
    case '+': case '-': return 9;
    case '*': case '/': case '%': return 10;
    default: return 0;
    }
}
}  // namespace

// Parses the operators of one precedence level (1 = `||` ... 10 = `*`), left-associative.
void Compiler::binary(Exp &e, int level) {
    if (level > 10) {
        unary(e);
        return;
    }
    binary(e, level + 1);
    for (;;) {
        int op = tok_.type;
        if (level_of(op) != level) return;
        lex();
        if (op == TK_AND || op == TK_OR) {
            uint32_t dest = to_next(e);  // reuses e's temporary, so long chains stay flat
            int j = emit(op == TK_AND ? OP_JMPF : OP_JMPT, dest);
            Exp r;
            binary(r, level + 1);
            to_reg(r, dest);
            fs_->freereg = dest + 1;
            patch_here(j);
            e = Exp();
            e.k = E_REG;
            e.a = int32_t(dest);
            continue;
        }
        uint32_t mark = fs_->freereg;
        uint32_t lr = any_reg(e);
        if (e.k == E_LOCAL) mark = fs_->freereg;
        else mark = std::min(mark, lr);
        Exp r;
        binary(r, level + 1);
        int k = const_of(r);
        bool use_k = k >= 0;
        uint32_t rr = 0;
        if (!use_k) rr = any_reg(r);
        bool cmp = op == TK_EQ || op == TK_NE || op == TK_CMP3 || op == '<' || op == TK_LE ||
                   op == '>' || op == TK_GE;
        if (cmp) {
            Cmp c = op == TK_EQ ? CMP_EQ : op == TK_NE ? CMP_NE : op == TK_CMP3 ? CMP_3WAY
                  : op == '<' ? CMP_LT : op == TK_LE ? CMP_LE : op == '>' ? CMP_GT : CMP_GE;
            if (use_k && k > 255) {
                rr = to_next(r);
                use_k = false;
            }
            e = Exp();
            e.k = E_CMP;
            e.cmp = c;
            e.a = int32_t(lr);
            e.b = use_k ? k : int32_t(rr);
            e.kb = use_k;
            // keep operands allocated until the comparison is used
            continue;
        }
        fs_->freereg = std::max(mark, fs_->nactive());
        uint32_t dest = alloc_reg();
        if (op == TK_IN || op == TK_INSTANCEOF) {
            if (use_k) rr = to_next(r);
            // operands might sit above dest; that is fine, the VM reads before writing
            emit(op == TK_IN ? OP_IN : OP_INSTANCEOF, dest, lr, rr);
            fs_->freereg = dest + 1;
        } else {
            uint8_t base;
            switch (op) {
            case '+': base = OP_ADD; break;
            case '-': base = OP_SUB; break;
            case '*': base = OP_MUL; break;
            case '/': base = OP_DIV; break;
            case '%': base = OP_MOD; break;
            case '&': base = OP_BAND; break;
            case '|': base = OP_BOR; break;
            case '^': base = OP_BXOR; break;
            case TK_SHL: base = OP_SHL; break;
            case TK_SHR: base = OP_SHR; break;
            default: base = OP_USHR; break;
            }
            if (use_k) {
                uint8_t kop = base <= OP_MOD ? uint8_t(base + (OP_ADDK - OP_ADD))
                                              : uint8_t(base + (OP_BANDK - OP_BAND));
                emit(kop, dest, lr, 0, k);
            } else {
                emit(base, dest, lr, rr);
            }
            fs_->freereg = dest + 1;
        }
        e = Exp();
        e.k = E_REG;
        e.a = int32_t(dest);
    }
}

void Compiler::unary(Exp &e) {
    Nest n(*this);
    int op = tok_.type;
    switch (op) {
    case '-': case '!': case '~': case TK_TYPEOF: case TK_CLONE: case TK_RESUME: {
        lex();
        unary(e);
        if (op == '-' && e.k == E_INT) {
            e.ival = int32_t(0u - uint32_t(e.ival));
            e.is_const = false;
            return;
        }
        if (op == '-' && e.k == E_FLOAT) {
            e.fval = -e.fval;
            e.is_const = false;
            return;
        }
        uint32_t r = any_reg(e);
        free_exp(e);
        uint32_t dest = alloc_reg();
        uint8_t o = op == '-' ? OP_NEG : op == '!' ? OP_NOT : op == '~' ? OP_BNOT
                  : op == TK_TYPEOF ? OP_TYPEOF : op == TK_RESUME ? OP_RESUME : OP_CLONE;
        emit(o, dest, r);
        e = Exp();
        e.k = E_REG;
        e.a = int32_t(dest);
        return;
    }
    case TK_INC:
    case TK_DEC: {
        lex();
        unary(e);
        incdec(e, op == TK_INC ? 1 : -1, true);
        return;
    }
    case TK_DELETE: {
        lex();
        unary(e);
        if (e.k == E_LOCAL || e.k == E_UPV) error("cannot delete an (outer) local");
        uint32_t obj, key;
        switch (e.k) {
        case E_INDEX: obj = uint32_t(e.a); key = uint32_t(e.b); break;
        case E_INDEXK: obj = uint32_t(e.a); key = alloc_reg(); emit(OP_LOADK, key, 0, 0, e.b); break;
        case E_THIS: obj = 0; key = uint32_t(e.a); break;
        case E_THISK: obj = 0; key = alloc_reg(); emit(OP_LOADK, key, 0, 0, e.a); break;
        case E_ROOTK:
            obj = alloc_reg();
            emit(OP_LOADROOT, obj);
            key = alloc_reg();
            emit(OP_LOADK, key, 0, 0, e.a);
            break;
        default: error("can't delete an expression");
        }
        uint32_t dest = alloc_reg();
        emit(OP_DELETE, dest, obj, key);
        e = Exp();
        e.k = E_REG;
        e.a = int32_t(dest);
        return;
    }
    default: postfix(e);
    }
}

void Compiler::incdec(Exp &e, int delta, bool prefix) {
    if (!assignable(e)) error("can't '++' or '--' an expression");
    if (e.k == E_LOCAL) {
        if (prefix) {
            emit(OP_INCR, uint32_t(e.a), uint32_t(e.a), 0, delta);
            return;
        }
        uint32_t dest = alloc_reg();
        emit(OP_POSTINC, dest, uint32_t(e.a), 0, delta);
        e = Exp();
        e.k = E_REG;
        e.a = int32_t(dest);
        return;
    }
    Exp target = e;
    uint32_t cur = alloc_reg();
    load_copy(target, cur);
    Exp v;
    v.k = E_REG;
    if (prefix) {
        emit(OP_INCR, cur, cur, 0, delta);
        v.a = int32_t(cur);
        store(target, v);
        e = v;
        return;
    }
    uint32_t old = alloc_reg();
    emit(OP_POSTINC, old, cur, 0, delta);
    v.a = int32_t(cur);
    store(target, v);
    e = Exp();
    e.k = E_REG;
    e.a = int32_t(old);
}

void Compiler::postfix(Exp &e) {
    primary(e);
    for (;;) {
        switch (tok_.type) {
        case '.': {
            lex();
            std::u16string name = expect_ident();
            int k = str_const(name);
            if (e.k == E_LOCAL && e.is_this) {
                e = Exp();
                e.k = E_THISK;
                e.a = k;
                break;
            }
            bool on_base = e.is_base;
            uint32_t r = any_reg(e);
            e = Exp();
            e.k = E_INDEXK;
            e.a = int32_t(r);
            e.b = k;
            e.call_self = on_base;
            break;
        }
        case '[': {
            if (tok_.nl) error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
            lex();
            bool is_this = e.k == E_LOCAL && e.is_this;
            bool on_base = e.is_base;
            uint32_t r = is_this ? 0 : any_reg(e);
            Exp key;
            comma_expr(key);
            expect(']');
            int k = key.k == E_STR ? key.a : -1;
            if (is_this) {
                e = Exp();
                if (k >= 0) {
                    e.k = E_THISK;
                    e.a = k;
                } else {
                    e.k = E_THIS;
                    e.a = int32_t(any_reg(key));
                }
                break;
            }
            if (k >= 0) {
                e = Exp();
                e.k = E_INDEXK;
                e.a = int32_t(r);
                e.b = k;
            } else {
                uint32_t kr = any_reg(key);
                e = Exp();
                e.k = E_INDEX;
                e.a = int32_t(r);
                e.b = int32_t(kr);
            }
            e.call_self = on_base;
            break;
        }
        case '(':
            call_args(e);
            break;
        case TK_INC:
        case TK_DEC:
            if (tok_.nl) return;
            {
                int d = tok_.type == TK_INC ? 1 : -1;
                lex();
                incdec(e, d, false);
            }
            return;
        default: return;
        }
    }
}

void Compiler::call_args(Exp &f) {
    lex();  // '('
    uint32_t base = 0;
    if (f.call_self && (f.k == E_INDEXK || f.k == E_INDEX)) {
        // base.m(...): the method from the base class, called with the running `this`
        if (f.k == E_INDEX) free_reg(f.b);
        free_reg(f.a);
        base = alloc_reg(2);
        if (f.k == E_INDEXK) emit(OP_GETK, base, uint32_t(f.a), 0, f.b);
        else emit(OP_GET, base, uint32_t(f.a), uint32_t(f.b));
        emit(OP_MOVE, base + 1, 0);
        f.k = E_VOID;
    }
    switch (f.k) {
    case E_VOID: break;
    case E_INDEXK: {
        free_reg(f.a);
        base = alloc_reg(2);
        if (uint32_t(f.a) != base + 1) emit(OP_MOVE, base + 1, uint32_t(f.a));
        emit(OP_GETK, base, base + 1, 0, f.b);
        break;
    }
    case E_INDEX: {
        // the callee and `this` take the operands' places when those are temporaries
        // (instructions read their operands before writing)
        uint32_t obj = uint32_t(f.a), key = uint32_t(f.b);
        free_reg(f.b);
        free_reg(f.a);
        base = alloc_reg(2);
        if (key == base + 1) {  // both temporaries, in place: park the key above first
            alloc_reg();
            emit(OP_MOVE, base + 2, key);
            key = base + 2;
            fs_->freereg = base + 2;
        }
        if (obj != base + 1) emit(OP_MOVE, base + 1, obj);
        emit(OP_GET, base, base + 1, key);
        break;
    }
    case E_THISK:
        base = alloc_reg(2);
        emit(OP_GETTHISK, base, 0, 0, f.a);
        emit(OP_MOVE, base + 1, 0);
        break;
    case E_THIS:
        free_reg(f.a);
        base = alloc_reg(2);
        emit(OP_GETTHIS, base, uint32_t(f.a));
        emit(OP_MOVE, base + 1, 0);
        break;
    case E_ROOTK:
        base = alloc_reg(2);
        emit(OP_LOADROOT, base + 1);
        emit(OP_GETK, base, base + 1, 0, f.a);
        break;
    default:
        base = to_next(f);
        alloc_reg();
        emit(OP_MOVE, base + 1, 0);
        break;
    }
    uint32_t nargs = 1, spilled = 0;
    int32_t spill = -1;  // registers run out: further arguments go to an array there
    while (tok_.type != ')') {
        uint32_t want = base + 1 + nargs;
        if (spill < 0 && want >= kSpillAt) {
            fs_->freereg = want;
            spill = int32_t(alloc_reg());
            emit(OP_NEWARRAY, uint32_t(spill), 0, 0, 0);
        }
        Exp a;
        assign_expr(a);
        if (spill >= 0) {
            emit(OP_APPEND, uint32_t(spill), any_reg(a));
            fs_->freereg = uint32_t(spill) + 1;
            ++spilled;
        } else {
            if (fs_->freereg <= want) alloc_reg(want + 1 - fs_->freereg);
            to_reg(a, want);
            fs_->freereg = want + 1;
            if (fs_->freereg > fs_->p->maxstack) fs_->p->maxstack = fs_->freereg;
            ++nargs;
        }
        if (nargs + spilled > kMaxCallArgs) error("too many arguments");
        // the comma between arguments is optional: `f(1 2)` passes two
        if (tok_.type == ',') {
            lex();
            if (tok_.type == ')') error("expression expected");
        }
    }
    lex();
    emit(spill >= 0 ? OP_CALLSPILL : OP_CALL, base, nargs);
    fs_->freereg = base + 1;
    f = Exp();
    f.k = E_REG;
    f.a = int32_t(base);
}

void Compiler::primary(Exp &e) {
    e = Exp();
    switch (tok_.type) {
    case TK_INT: e.k = E_INT; e.ival = tok_.ival; lex(); return;
    case TK_FLOAT: e.k = E_FLOAT; e.fval = tok_.fval; lex(); return;
    case TK_STRING: e.k = E_STR; e.a = str_const(tok_.sval); lex(); return;
    case TK_NULL: e.k = E_NULL; lex(); return;
    case TK_TRUE: e.k = E_TRUE; lex(); return;
    case TK_FALSE: e.k = E_FALSE; lex(); return;
    case TK_LINE: e.k = E_INT; e.ival = lex_.line(); lex(); return;
    case TK_FILE: e.k = E_STR; e.a = str_const(source_name_); lex(); return;
    case TK_THIS: e.k = E_LOCAL; e.a = 0; e.is_this = true; lex(); return;
    case TK_BASE: {
        lex();
        uint32_t r = alloc_reg();
        emit(OP_GETBASE, r);
        e.k = E_REG;
        e.a = int32_t(r);
        e.is_base = true;
        return;
    }
    case TK_CLASS: {
        lex();
        e.k = E_REG;
        e.a = int32_t(class_expr());
        return;
    }
    case TK_DCOLON: {
        lex();
        std::u16string name = expect_ident();
        e.k = E_ROOTK;
        e.a = str_const(name);
        return;
    }
    case TK_IDENT: {
        std::u16string name = tok_.sval;
        lex();
        int l = find_local(fs_, name);
        if (l >= 0) {
            e.k = E_LOCAL;
            e.a = int32_t(fs_->actives[size_t(l)].reg);
            return;
        }
        int u = find_upval(fs_, name);
        if (u >= 0) {
            e.k = E_UPV;
            e.a = u;
            return;
        }
        if (Value *c = find_const(name)) {
            if (c->t == VT::Table) {  // enum
                Value en = *c;
                expect('.');
                std::u16string member = expect_ident();
                Value *m = en.tab()->find_str(member);
                if (!m) error(u"invalid constant [" + name + u"." + member + u"]");
                e = const_exp(*m);
                return;
            }
            e = const_exp(*c);
            return;
        }
        e.k = E_THISK;
        e.a = str_const(name);
        return;
    }
    case '(': {
        lex();
        comma_expr(e);
        expect(')');
        if (assignable(e) || e.k == E_CMP || e.is_this) to_next(e);
        e.is_const = false;
        return;
    }
    case '[': array_literal(e); return;
    case '{': table_literal(e); return;
    case TK_FUNCTION: lex(); function_expr(e, u"", false); return;
    case '@': lex(); function_expr(e, u"", true); return;
    default: error("expression expected");
    }
}

void Compiler::array_literal(Exp &e) {
    lex();
    uint32_t arr = alloc_reg();
    int init = emit(OP_NEWARRAY, arr, 0, 0, 0);
    int count = 0;
    while (tok_.type != ']') {
        Exp v;
        assign_expr(v);
        uint32_t r = any_reg(v);
        emit(OP_APPEND, arr, r);
        fs_->freereg = arr + 1;
        ++count;
        if (tok_.type == ',') lex();
    }
    lex();
    fs_->p->code[size_t(init)].x = count;
    e = Exp();
    e.k = E_REG;
    e.a = int32_t(arr);
}

void Compiler::table_literal(Exp &e) {
    lex();
    uint32_t t = alloc_reg();
    emit(OP_NEWTABLE, t);
    while (tok_.type != '}') {
        if (tok_.type == TK_FUNCTION) {
            lex();
            std::u16string name = expect_ident();
            int k = str_const(name);
            Exp f;
            function_expr(f, name, false);
            uint32_t r = any_reg(f);
            emit(OP_NEWSLOTK, t, r, 0, k);
        } else if (tok_.type == '[') {
            lex();
            Exp key;
            comma_expr(key);
            expect(']');
            expect('=');
            uint32_t kr = to_next(key);
            Exp v;
            assign_expr(v);
            uint32_t vr = any_reg(v);
            emit(OP_NEWSLOT, t, kr, vr);
        } else if (tok_.type == TK_STRING) {
            int k = str_const(tok_.sval);
            lex();
            expect(':');
            Exp v;
            assign_expr(v);
            uint32_t vr = any_reg(v);
            emit(OP_NEWSLOTK, t, vr, 0, k);
        } else {
            std::u16string name = expect_ident();
            int k = str_const(name);
            expect('=');
            Exp v;
            assign_expr(v);
            uint32_t vr = any_reg(v);
            emit(OP_NEWSLOTK, t, vr, 0, k);
        }
        fs_->freereg = t + 1;
        if (tok_.type == ',') lex();
    }
    lex();
    e = Exp();
    e.k = E_REG;
    e.a = int32_t(t);
}

void Compiler::function_expr(Exp &e, const std::u16string &name, bool lambda) {
    Nest n(*this);
    expect('(');
    std::vector<std::u16string> params;
    uint32_t mark = fs_->freereg;
    uint32_t ndefaults = 0;
    bool varargs = false;
    while (tok_.type != ')') {
        if (tok_.type == TK_VARARGS) {
            if (ndefaults) error("function with default parameters cannot have variable number of parameters");
            lex();
            varargs = true;
            if (tok_.type != ')') expect(')');
            break;
        }
        params.push_back(expect_ident());
        if (tok_.type == '=') {
            lex();
            Exp d;
            assign_expr(d);
            uint32_t want = mark + ndefaults;
            to_reg(d, want);
            fs_->freereg = want + 1;
            if (fs_->freereg > fs_->p->maxstack) fs_->p->maxstack = fs_->freereg;
            ++ndefaults;
        } else if (ndefaults) {
            expect('=');
        }
        if (tok_.type == ',') {
            lex();
        } else if (tok_.type != ')') {
            expect(')');
        }
    }
    lex();
    Proto *p = new_proto(name.empty() ? u"unknown" : name);
    Value keep(p);
    p->anonymous = name.empty();
    FuncState fs;
    open_function(fs, p);
    fs.freereg = 0;
    declare_local(u"this", alloc_reg());
    for (auto &pn : params) declare_local(pn, alloc_reg());
    p->nparams = uint32_t(params.size()) + 1;
    p->ndefaults = ndefaults;
    p->varargs = varargs;
    if (varargs) declare_local(u"vargv", alloc_reg());
    if (lambda) {
        Exp r;
        assign_expr(r);
        uint32_t reg = any_reg(r);
        emit(OP_RETURN, reg, 1);
    } else {
        if (tok_.type != '{') expect('{');
        lex();
        open_scope();
        statements_until_close();
        close_scope(false);
        expect('}');
    }
    close_function();
    FuncState *parent = fs_;
    parent->p->protos.push_back(keep);
    int idx = int(parent->p->protos.size()) - 1;
    fs_->freereg = mark;
    uint32_t dest = alloc_reg();
    emit(OP_CLOSURE, dest, mark, 0, idx);
    fs_->freereg = dest + 1;
    e = Exp();
    e.k = E_REG;
    e.a = int32_t(dest);
}

// ------------------------------------------------------------------ statements

// The end of the source inside a block is "expression expected", from the statement it tries.
void Compiler::statements_until_close() {
    while (tok_.type != '}') {
        statement();
        if (tok_.type == ';') lex();
    }
}

void Compiler::block() {
    lex();  // '{'
    open_scope();
    statements_until_close();
    expect('}');
    close_scope();
}

void Compiler::statement() {
    Nest n(*this);
    fs_->freereg = fs_->nactive();
    switch (tok_.type) {
    case ';': return;
    case '{': block(); return;
    case TK_LOCAL: local_stmt(); return;
    case TK_FUNCTION: function_stmt(); return;
    case TK_IF: if_stmt(); return;
    case TK_WHILE: while_stmt(); return;
    case TK_DO: do_stmt(); return;
    case TK_FOR: for_stmt(); return;
    case TK_FOREACH: foreach_stmt(); return;
    case TK_SWITCH: switch_stmt(); return;
    case TK_TRY: try_stmt(); return;
    case TK_RETURN: return_stmt(); return;
    case TK_BREAK: break_continue(true); return;
    case TK_CONTINUE: break_continue(false); return;
    case TK_CONST: const_stmt(); return;
    case TK_ENUM: enum_stmt(); return;
    case TK_CLASS: class_stmt(); return;
    case TK_YIELD: yield_stmt(); return;
    case TK_THROW: {
        lex();
        Exp e;
        comma_expr(e);
        emit(OP_THROW, any_reg(e));
        end_statement();
        return;
    }
    default: expression_stmt(); return;
    }
}

void Compiler::expression_stmt() {
    Exp e;
    comma_expr(e);
    discharge(e);
    // `i++` as a statement: its old value is not needed
    auto &code = fs_->p->code;
    if (!code.empty() && code.back().op == OP_POSTINC && e.k == E_REG && uint32_t(e.a) == code.back().a &&
        uint32_t(e.a) >= fs_->nactive()) {
        Instr &in = code.back();
        in.op = OP_INCR;
        in.a = in.b;
    }
    end_statement();
}

void Compiler::local_stmt() {
    lex();
    if (tok_.type == TK_FUNCTION) {
        lex();
        std::u16string name = expect_ident();
        Exp f;
        function_expr(f, name, false);
        declare_local(name, to_new_local(f));
        return;
    }
    local_list();
    end_statement();
}

void Compiler::local_list() {
    for (;;) {
        std::u16string name = expect_ident();
        uint32_t r;
        if (tok_.type == '=') {
            lex();
            Exp v;
            assign_expr(v);
            r = to_new_local(v);
        } else {
            r = alloc_reg();
            emit(OP_LOADNULL, r, 1);
        }
        fs_->freereg = r + 1;
        declare_local(name, r);
        if (tok_.type != ',') break;
        lex();
    }
}

void Compiler::function_stmt() {
    lex();
    std::u16string name = expect_ident();
    Exp target;
    target.k = E_THISK;
    target.a = str_const(name);
    if (int l = find_local(fs_, name); l >= 0 && tok_.type == TK_DCOLON) {
        target = Exp();
        target.k = E_LOCAL;
        target.a = int32_t(fs_->actives[size_t(l)].reg);
    }
    while (tok_.type == TK_DCOLON) {
        lex();
        std::u16string member = expect_ident();
        uint32_t r = any_reg(target);
        target = Exp();
        target.k = E_INDEXK;
        target.a = int32_t(r);
        target.b = str_const(member);
        name = member;
    }
    Exp f;
    function_expr(f, name, false);
    uint32_t r = any_reg(f);
    if (target.k == E_THISK) emit(OP_NEWSLOTK, 0, r, 0, target.a);
    else emit(OP_NEWSLOTK, uint32_t(target.a), r, 0, target.b);
}

void Compiler::if_stmt() {
    lex();
    expect('(');
    Exp c;
    comma_expr(c);
    expect(')');
    int jf = cond_jump(c, false);
    fs_->freereg = fs_->nactive();
    open_scope();
    statement();
    close_scope();
    if (tok_.type == ';') lex();
    if (tok_.type == TK_ELSE) {
        int jend = emit(OP_JMP);
        patch_here(jf);
        lex();
        open_scope();
        statement();
        close_scope();
        patch_here(jend);
    } else {
        patch_here(jf);
    }
}

void Compiler::while_stmt() {
    lex();
    expect('(');
    int cond_start = here();
    Exp c;
    comma_expr(c);
    expect(')');
    int jt = cond_jump(c, true);
    int jt_rel = jt - cond_start;
    Chunk cond = cut(cond_start);
    fs_->freereg = fs_->nactive();
    int jstart = emit(OP_JMP);
    int body = here();
    begin_loop(false);
    open_scope();
    statement();
    close_scope();
    int cond_at = paste(cond);
    patch_to(jstart, cond_at);
    patch_to(cond_at + jt_rel, body);
    end_loop(cond_at, here());
}

void Compiler::do_stmt() {
    lex();
    int body = here();
    begin_loop(false);
    open_scope();
    statement();
    close_scope();
    if (tok_.type != TK_WHILE) expect(TK_WHILE);
    lex();
    expect('(');
    int cond_at = here();
    Exp c;
    comma_expr(c);
    expect(')');
    int jt = cond_jump(c, true);
    patch_to(jt, body);
    end_loop(cond_at, here());
    end_statement();
}

void Compiler::for_stmt() {
    lex();
    expect('(');
    open_scope();
    if (tok_.type == TK_LOCAL) {
        lex();
        local_list();
    } else if (tok_.type != ';') {
        Exp e;
        comma_expr(e);
        discharge(e);
    }
    fs_->freereg = fs_->nactive();
    expect(';');
    int cond_start = here();
    bool has_cond = tok_.type != ';';
    int jt_rel = 0;
    if (has_cond) {
        Exp c;
        comma_expr(c);
        jt_rel = cond_jump(c, true) - cond_start;
        fs_->freereg = fs_->nactive();
    }
    Chunk cond = cut(cond_start);
    expect(';');
    int step_start = here();
    if (tok_.type != ')') {
        Exp s;
        comma_expr(s);
        discharge(s);
        auto &code = fs_->p->code;
        if (!code.empty() && code.back().op == OP_POSTINC && s.k == E_REG && uint32_t(s.a) == code.back().a) {
            code.back().op = OP_INCR;
            code.back().a = code.back().b;
        }
        fs_->freereg = fs_->nactive();
    }
    Chunk step = cut(step_start);
    expect(')');
    int jstart = emit(OP_JMP);
    int body = here();
    begin_loop(false);
    open_scope();
    statement();
    close_scope();
    int step_at = paste(step);
    int cond_at = paste(cond);
    patch_to(jstart, cond_at);
    if (has_cond) patch_to(cond_at + jt_rel, body);
    else jump_back(OP_JMP, 0, 0, 0, body);
    end_loop(step_at, here());
    close_scope();
}

void Compiler::foreach_stmt() {
    lex();
    expect('(');
    std::u16string k = expect_ident(), v;
    bool has_key = false;
    if (tok_.type == ',') {
        lex();
        v = expect_ident();
        has_key = true;
    } else {
        v = k;
    }
    if (tok_.type != TK_IN) expect(TK_IN);
    lex();
    open_scope();
    Exp c;
    comma_expr(c);
    expect(')');
    uint32_t base = to_new_local(c);
    declare_local(u"@container", base);
    declare_local(u"@iterator", alloc_reg());
    // an unnamed key is the hidden local `@INDEX@`, which error reports show
    declare_local(has_key ? std::u16string_view(k) : std::u16string_view(u"@INDEX@"), alloc_reg());
    declare_local(v, alloc_reg());
    int prep = emit(OP_FOREACH, base);
    int body = here();
    begin_loop(false);
    open_scope();
    statement();
    close_scope();
    int next = here();
    patch_to(prep, next);
    jump_back(OP_FORNEXT, base, 0, 0, body);
    end_loop(next, here());
    close_scope();
}

void Compiler::switch_stmt() {
    lex();
    expect('(');
    open_scope();
    Exp s;
    comma_expr(s);
    expect(')');
    uint32_t sreg = to_new_local(s);
    declare_local(u"@switch", sreg);
    expect('{');
    begin_loop(true);
    int prev_test = -1, fall = -1;
    while (tok_.type == TK_CASE) {
        lex();
        if (prev_test >= 0) patch_here(prev_test);
        Exp v;
        comma_expr(v);
        expect(':');
        Exp cmp;
        int k = const_of(v);
        cmp.k = E_CMP;
        cmp.cmp = CMP_EQ;
        cmp.a = int32_t(sreg);
        if (k >= 0 && k <= 255) {
            cmp.kb = true;
            cmp.b = k;
        } else {
            cmp.b = int32_t(any_reg(v));
        }
        prev_test = cond_jump(cmp, false);
        fs_->freereg = fs_->nactive();
        if (fall >= 0) patch_here(fall);
        while (tok_.type != TK_CASE && tok_.type != TK_DEFAULT && tok_.type != '}') {
            statement();
            if (tok_.type == ';') lex();
        }
        fall = emit(OP_JMP);
    }
    if (tok_.type == TK_DEFAULT) {
        lex();
        expect(':');
        if (prev_test >= 0) patch_here(prev_test);
        prev_test = -1;
        if (fall >= 0) patch_here(fall);
        fall = -1;
        while (tok_.type != '}' && tok_.type != TK_CASE) {
            statement();
            if (tok_.type == ';') lex();
        }
    }
    expect('}');
    if (prev_test >= 0) patch_here(prev_test);
    if (fall >= 0) patch_here(fall);
    // `continue` in a switch belongs to the enclosing loop
    Breakable sw = std::move(fs_->loops.back());
    fs_->loops.pop_back();
    for (int j : sw.breaks) {
        patch_here(j);
        if (sw.captured) fs_->p->code[size_t(j)].a = uint8_t(sw.level + 1);
    }
    close_scope();
}

void Compiler::try_stmt() {
    lex();
    uint32_t level = fs_->nactive();
    int trap = emit(OP_PUSHTRAP, level);
    ++fs_->trap_depth;
    if (tok_.type != '{') expect('{');
    block();
    --fs_->trap_depth;
    emit(OP_POPTRAP, 0, 1);
    int jend = emit(OP_JMP);
    if (tok_.type != TK_CATCH) expect(TK_CATCH);
    lex();
    expect('(');
    std::u16string name = expect_ident();
    expect(')');
    patch_here(trap);
    open_scope();
    fs_->freereg = fs_->nactive();
    declare_local(name, alloc_reg());
    if (tok_.type != '{') expect('{');
    block();
    close_scope();
    patch_here(jend);
}

void Compiler::return_stmt() {
    lex();
    if (tok_.type == ';' || tok_.type == '}' || tok_.type == TK_EOF || tok_.nl) {
        emit(OP_RETURN, 0, 0);
        return;
    }
    Exp e;
    comma_expr(e);
    auto &code = fs_->p->code;
    if (e.k == E_REG && !code.empty() && code.back().op == OP_CALL && code.back().a == uint32_t(e.a) &&
        fs_->trap_depth == 0) {
        code.back().op = OP_TAILCALL;
    }
    uint32_t r = any_reg(e);
    emit(OP_RETURN, r, 1);
    end_statement();
}

void Compiler::break_continue(bool is_break) {
    Breakable *target = nullptr;
    for (size_t i = fs_->loops.size(); i-- > 0;)
        if (is_break || !fs_->loops[i].is_switch) {
            target = &fs_->loops[i];
            break;
        }
    // reported where the keyword ends, before the next token is read
    if (!target) error(is_break ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
    lex();
    int traps = fs_->trap_depth - target->trap_depth;
    if (traps > 0) emit(OP_POPTRAP, 0, uint32_t(traps));
    int j = emit(OP_JMP);
    (is_break ? target->breaks : target->continues).push_back(j);
    end_statement();
}

Value Compiler::literal_value() {
    bool neg = false;
    if (tok_.type == '-') {
        neg = true;
        lex();
    }
    Value v;
    switch (tok_.type) {
    case TK_INT: v = Value::integer(neg ? int32_t(0u - uint32_t(tok_.ival)) : tok_.ival); break;
    case TK_FLOAT: v = Value::number(neg ? -tok_.fval : tok_.fval); break;
    case TK_STRING:
        if (neg) error("scalar expected : integer,float");
        v = Value(new_string(vm_, tok_.sval));
        break;
    case TK_TRUE: case TK_FALSE:
        if (neg) error("scalar expected : integer,float");
        v = Value::boolean(tok_.type == TK_TRUE);
        break;
    default: error("scalar expected : integer,float or string");
    }
    lex();
    return v;
}

void Compiler::const_stmt() {
    lex();
    std::u16string name = expect_ident();
    expect('=');
    Value v = literal_value();
    vm_->consts.tab()->set(Value(new_string(vm_, name)), v);
    end_statement();
}

void Compiler::enum_stmt() {
    lex();
    std::u16string name = expect_ident();
    expect('{');
    Value t(new_table(vm_));
    int32_t next = 0;
    while (tok_.type != '}') {
        std::u16string member = expect_ident();
        Value v;
        if (tok_.type == '=') {
            lex();
            v = literal_value();
        } else {
            v = Value::integer(next);
            next = int32_t(uint32_t(next) + 1u);
        }
        t.tab()->set(Value(new_string(vm_, member)), v);
        if (tok_.type == ',') lex();
    }
    lex();
    vm_->consts.tab()->set(Value(new_string(vm_, name)), t);
}

// ------------------------------------------------------------------ classes and generators

// A bare name as the start of a path: a local, an outer, else a slot of `this`.
Exp Compiler::name_exp(const std::u16string &name) {
    Exp e;
    if (int l = find_local(fs_, name); l >= 0) {
        e.k = E_LOCAL;
        e.a = int32_t(fs_->actives[size_t(l)].reg);
    } else if (int u = find_upval(fs_, name); u >= 0) {
        e.k = E_UPV;
        e.a = u;
    } else {
        e.k = E_THISK;
        e.a = str_const(name);
    }
    return e;
}

// `class Name ...` is `this.Name <- class ...`; also `class ::Name` and `class a.b.Name`.
void Compiler::class_stmt() {
    lex();
    Exp target;
    if (tok_.type == TK_DCOLON) {
        lex();
        target.k = E_ROOTK;
        target.a = str_const(expect_ident());
    } else if (tok_.type == TK_IDENT) {
        std::u16string name = tok_.sval;
        lex();
        if (tok_.type == '.') {
            target = name_exp(name);
        } else {
            target.k = E_THISK;
            target.a = str_const(name);
        }
    } else {
        error("invalid class name");
    }
    while (tok_.type == '.') {
        lex();
        int k = str_const(expect_ident());
        uint32_t r = any_reg(target);
        target = Exp();
        target.k = E_INDEXK;
        target.a = int32_t(r);
        target.b = k;
    }
    emit_newslot(target, class_expr());
}

// [extends expr] [</ attributes />] { members }, after `class` and its name: the class ends
// up in a new register, which is returned.
uint32_t Compiler::class_expr() {
    uint32_t dest = alloc_reg();
    int32_t flags = 0;
    uint32_t base = 0, attrs = 0;
    if (tok_.type == TK_EXTENDS) {
        lex();
        Exp b;
        assign_expr(b);
        base = to_next(b);
        flags |= 1;
    }
    if (tok_.type == TK_ATTR_OPEN) {
        attrs = alloc_reg();
        attributes(attrs);
        flags |= 2;
    }
    if (tok_.type != '{') expect('{');
    lex();
    emit(OP_CLASS, dest, base, attrs, flags);
    fs_->freereg = dest + 1;
    while (tok_.type != '}') {
        class_member(dest);
        fs_->freereg = dest + 1;
        if (tok_.type == ';') lex();
    }
    lex();
    return dest;
}

// One member: [</ attributes />] [static] (name = expr | [expr] = expr | function name(...)
// {...} | constructor(...) {...}), stored by OP_NEWMEMBER from three registers.
void Compiler::class_member(uint32_t cls) {
    Nest n(*this);
    uint32_t at = alloc_reg(3);  // attributes, key, value
    if (tok_.type == TK_ATTR_OPEN) attributes(at);
    else emit(OP_LOADNULL, at, 1);
    bool is_static = false;
    if (tok_.type == TK_STATIC) {
        is_static = true;
        lex();
    }
    Exp val;
    if (tok_.type == TK_FUNCTION) {
        lex();
        std::u16string name = expect_ident();
        emit(OP_LOADK, at + 1, 0, 0, str_const(name));
        function_expr(val, name, false);
    } else if (tok_.type == '[') {
        lex();
        Exp key;
        comma_expr(key);
        expect(']');
        to_reg(key, at + 1);
        fs_->freereg = at + 3;
        expect('=');
        assign_expr(val);
    } else {
        std::u16string name = expect_ident();
        emit(OP_LOADK, at + 1, 0, 0, str_const(name));
        if (name == u"constructor") {
            function_expr(val, name, false);
        } else {
            expect('=');
            assign_expr(val);
        }
    }
    to_reg(val, at + 2);
    emit(OP_NEWMEMBER, cls, at, is_static ? 1 : 0);
}

// </ name = expr, ... /> into a new table in register dest (commas optional).
void Compiler::attributes(uint32_t dest) {
    lex();
    emit(OP_NEWTABLE, dest);
    uint32_t mark = fs_->freereg;
    while (tok_.type != TK_ATTR_CLOSE) {
        int k = str_const(expect_ident());
        expect('=');
        Exp v;
        assign_expr(v);
        emit(OP_NEWSLOTK, dest, any_reg(v), 0, k);
        fs_->freereg = mark;
        if (tok_.type == ',') lex();
    }
    lex();
}

// `yield [expr]`: a statement; it makes the function a generator.
void Compiler::yield_stmt() {
    lex();
    fs_->p->generator = true;
    if (tok_.type == ';' || tok_.type == '}' || tok_.type == TK_EOF || tok_.nl) {
        emit(OP_YIELD, 0, 0);
        return;
    }
    Exp e;
    comma_expr(e);
    emit(OP_YIELD, any_reg(e), 1);
    end_statement();
}

Proto *Compiler::compile_main() {
    Proto *p = new_proto(u"main");
    Value keep(p);
    FuncState fs;
    open_function(fs, p);
    declare_local(u"this", alloc_reg());
    declare_local(u"vargv", alloc_reg());
    p->nparams = 1;
    p->varargs = true;
    lex();
    while (tok_.type != TK_EOF) {
        if (tok_.type == '}') error("expression expected");
        statement();
        if (tok_.type == ';') lex();
    }
    close_function();
    ++p->rc;  // handed to the caller
    return p;
}

}  // namespace

Proto *compile(SQVM *v, std::u16string_view src, std::u16string_view name) {
    Compiler c(v, src, name);
    Proto *p = c.compile_main();
    --p->rc;  // the caller takes ownership via Value(p)
    return p;
}

}  // namespace sq
