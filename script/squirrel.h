// Public API of our Squirrel 3.1 language engine: the subset of the Squirrel C API
// the client's script host uses, with the same names, stack effects and results.
// Text is UTF-16 (SQChar = char16_t, as in the wide-character build); integers are 32-bit.
#ifndef SCRIPT_SQUIRREL_H
#define SCRIPT_SQUIRREL_H

#include <cstdarg>
#include <cstdint>

typedef int32_t SQInteger;
typedef uint32_t SQUnsignedInteger;
typedef float SQFloat;
typedef char16_t SQChar;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef void *SQUserPointer;

struct SQVM;
typedef SQVM *HSQUIRRELVM;

#define SQTrue 1
#define SQFalse 0
#define SQ_OK 0
#define SQ_ERROR (-1)
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define SQ_FAILED(res) ((res) < 0)
#define _SC(a) u##a

#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000

enum SQObjectType : uint32_t {
    OT_NULL = 0x01000001,
    OT_INTEGER = 0x05000002,
    OT_FLOAT = 0x05000004,
    OT_BOOL = 0x01000008,
    OT_STRING = 0x08000010,
    OT_TABLE = 0x0A000020,
    OT_ARRAY = 0x08000040,
    OT_USERDATA = 0x0A000080,
    OT_CLOSURE = 0x08000100,
    OT_NATIVECLOSURE = 0x08000200,
    OT_GENERATOR = 0x08000400,
    OT_USERPOINTER = 0x00000800,
    OT_THREAD = 0x08001000,
    OT_FUNCPROTO = 0x08002000,
    OT_CLASS = 0x08004000,
    OT_INSTANCE = 0x0A008000,
    OT_WEAKREF = 0x08010000,
    OT_OUTER = 0x08020000,
};

#define sq_isnumeric(t) (((t) & SQOBJECT_NUMERIC) != 0)

typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
// printf-style with a UTF-16 format. Conversions the engine passes: %s (const SQChar *),
// %d (SQInteger), %.14g (double) and %%; sqx_vsprintf below formats exactly these.
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM, const SQChar *, ...);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM, const SQChar *desc, const SQChar *source,
                                SQInteger line, SQInteger column);
// Engine extension: see sqx_setinstructionhook.
typedef SQInteger (*SQXINSTRUCTIONHOOK)(HSQUIRRELVM);

extern "C" {

// VM lifetime and host hooks
HSQUIRRELVM sq_open(SQInteger initialstacksize);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);

// stack
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
void sq_pop(HSQUIRRELVM v, SQInteger nelems);
void sq_poptop(HSQUIRRELVM v);
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_remove(HSQUIRRELVM v, SQInteger idx);

void sq_pushroottable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushnull(HSQUIRRELVM v);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_newtable(HSQUIRRELVM v);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
// Pops nfreevars values; the one that was on top becomes the first free variable.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
void sq_tostring(HSQUIRRELVM v, SQInteger idx);

// slots
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);

// calls, compilation and errors
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size,
                          const SQChar *sourcename, SQBool raiseerror);
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err);
void sq_getlasterror(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);

// Engine extensions (not in the Squirrel library).
// Formats fmt (UTF-16, the conversions listed at SQPRINTFUNCTION) into buf, always
// NUL-terminated, cut at bufsize - 1 units; returns the number of units written.
SQInteger sqx_vsprintf(SQChar *buf, SQInteger bufsize, const SQChar *fmt, va_list args);
// Bounds the work any later call may do, in ticks (0 = unlimited, the default): a call or a
// backward jump is one tick, bulk work (copying, searching, sorting, compiling) one per 64
// units of its size. Past it the running script fails with "instruction limit exceeded".
void sqx_setinstructionlimit(HSQUIRRELVM v, uint64_t limit);
// Installs hook to run every `interval` ticks while a script runs (null or interval <= 0
// removes it). It returns SQ_OK to let the script go on; to stop it, it sets the error text
// with sq_throwerror and returns SQ_ERROR: the script then fails with that error, which no
// try/catch in it can catch. The hook may call only sq_throwerror and sq_getforeignptr.
void sqx_setinstructionhook(HSQUIRRELVM v, SQXINSTRUCTIONHOOK hook, SQInteger interval);

}  // extern "C"

#endif
