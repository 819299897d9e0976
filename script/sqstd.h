// The standard-library calls of the Squirrel API this engine provides (the io library,
// the standard error handlers and the file loader), in one header.
#ifndef SCRIPT_SQSTD_H
#define SCRIPT_SQSTD_H

#include "squirrel.h"

extern "C" {

// Installs the compiler and runtime error handlers; both print through the error function.
void sqstd_seterrorhandlers(HSQUIRRELVM v);
// Register into the table on top of the stack (which stays there); return SQ_OK.
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
// The object on top of the stack is `this` for the script and stays there. Returns 1 on
// success (test with SQ_SUCCEEDED); with retval the script's result is pushed above it.
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror);
// Pushes the compiled script function; returns SQ_OK.
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror);

}  // extern "C"

#endif
