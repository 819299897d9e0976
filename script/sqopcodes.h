// Register-machine instruction set. R[n] is register n of the running frame (R[0] = this),
// K[n] a constant of its prototype; x is the 32-bit operand (constant, jump offset from the
// next instruction, immediate).
#ifndef SCRIPT_SQOPCODES_H
#define SCRIPT_SQOPCODES_H

namespace sq {

enum Op : uint8_t {
    OP_LOADNULL,   // R[a..a+b-1] = null
    OP_LOADK,      // R[a] = K[x]
    OP_LOADINT,    // R[a] = x
    OP_LOADBOOL,   // R[a] = b != 0
    OP_LOADROOT,   // R[a] = root table
    OP_MOVE,       // R[a] = R[b]
    OP_GETUPV,     // R[a] = outer x
    OP_SETUPV,     // outer x = R[a]
    OP_GET,        // R[a] = R[b][R[c]]
    OP_GETK,       // R[a] = R[b][K[x]]
    OP_SET,        // R[a][R[b]] = R[c]
    OP_SETK,       // R[a][K[x]] = R[b]
    OP_GETTHIS,    // R[a] = this[R[b]], else root[R[b]]
    OP_GETTHISK,   // R[a] = this[K[x]], else root[K[x]]
    OP_SETTHIS,    // this[R[b]] = R[c] (or root, where the slot lives)
    OP_SETTHISK,   // this[K[x]] = R[b] (or root)
    OP_NEWSLOT,    // R[a][R[b]] <- R[c]
    OP_NEWSLOTK,   // R[a][K[x]] <- R[b]
    OP_DELETE,     // R[a] = delete R[b][R[c]]
    OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD,        // R[a] = R[b] op R[c]
    OP_ADDK, OP_SUBK, OP_MULK, OP_DIVK, OP_MODK,   // R[a] = R[b] op K[x]
    OP_BAND, OP_BOR, OP_BXOR, OP_SHL, OP_SHR, OP_USHR,  // R[a] = R[b] op R[c]
    OP_BANDK, OP_BORK, OP_BXORK, OP_SHLK, OP_SHRK, OP_USHRK,  // R[a] = R[b] op K[x]
    OP_NEG, OP_NOT, OP_BNOT, OP_TYPEOF, OP_CLONE,  // R[a] = op R[b]
    OP_CMP,        // R[a] = R[b] (cmp c) R[x]: c is a Cmp
    OP_CMPK,       // R[a] = R[b] (cmp c) K[x]
    OP_IN,         // R[a] = R[b] in R[c]
    OP_JMP,        // pc += x; when a > 0 first close outers at or above register a - 1
    OP_JMPF,       // if !R[a] pc += x
    OP_JMPT,       // if R[a] pc += x
    OP_JCMP,       // if !(R[b] (cmp a) R[c]) pc += x
    OP_JCMPK,      // if !(R[b] (cmp a) K[c]) pc += x
    OP_CALL,       // R[a] = R[a](this = R[a+1], R[a+2 .. a+b])  (b values with this)
    OP_TAILCALL,   // return R[a](...)
    OP_CALLSPILL,  // as OP_CALL, then the elements of array R[a+1+b] as further arguments
    OP_RETURN,     // return b ? R[a] : null
    OP_CLOSURE,    // R[a] = closure of nested proto x, defaults in R[b ..]
    OP_NEWTABLE,   // R[a] = {}
    OP_NEWARRAY,   // R[a] = [] with room for x
    OP_APPEND,     // R[a].append(R[b])
    OP_POSTINC,    // R[a] = R[b]; R[b] = R[b] + x
    OP_INCR,       // R[a] = R[b] + x
    OP_FOREACH,    // set up iteration over R[a]; R[a+1] = iterator; jump x when empty
    OP_FORNEXT,    // next element: R[a+2] = key, R[a+3] = value; jump x when done
    OP_CLOSE,      // close outers at or above register a
    OP_PUSHTRAP,   // catch handler at pc + x, error value to R[a]
    OP_POPTRAP,    // drop b handlers
    OP_THROW,      // throw R[a]
    OP_INSTANCEOF, // R[a] = R[b] instanceof R[c]
    OP_GETBASE,    // R[a] = base class of the running function (null outside a class)
    OP_CLASS,      // R[a] = new class; x & 1: extends R[b]; x & 2: attributes R[c]
    OP_NEWMEMBER,  // class R[a] gets member R[b+1] = R[b+2], attributes R[b]; c: static
    OP_YIELD,      // suspend the generator, yielding b ? R[a] : null
    OP_RESUME,     // R[a] = resume R[b]
};

enum Cmp : uint8_t { CMP_EQ, CMP_NE, CMP_LT, CMP_LE, CMP_GT, CMP_GE, CMP_3WAY };

}  // namespace sq

#endif
