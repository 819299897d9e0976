// The native functions a NES mapper script calls to drive the cartridge, registered per
// job by the script host. Every native takes the job context `d` first; it checks its
// arguments (their number, then their types in order, then `d`), calls the NES command
// set, moves the job's cursor and reports progress as (cursor, total). On success it
// returns no value to the script; a failed check raises a script error and sends nothing.
//
// Integers must be script integers exactly; lengths count by their low 16 bits, pair
// addresses by 16 and pair values by 8. A call whose bytes would not fit the job buffer at
// its cursor is refused with a script error that says so.
#pragma once

#include "script/squirrel.h"

namespace orvane {

// d, address, value [, address, value ...]: each pair into the pending-write queue, then
// sent as CPU writes (in write mode 0 only), as 0E 06 flash-command writes, or as 0E 08
// PPU writes.
SQInteger cpu_write(HSQUIRRELVM v);
SQInteger cpu_write_flash(HSQUIRRELVM v);
SQInteger ppu_write(HSQUIRRELVM v);

// d, address, length: a synchronised CPU read to the buffer at cpu_cursor; a synchronised
// PPU read (address masked to 14 bits) to the buffer at ppu_cursor.
SQInteger cpu_read(HSQUIRRELVM v);
SQInteger ppu_read(HSQUIRRELVM v);

// d, address, length, then up to 128 address, value pairs: one 0E 13 batch of the first
// 124 pairs with the read to the buffer at cpu_cursor; the queue is left alone.
SQInteger cpu_wd(HSQUIRRELVM v);

// d, address, length: flash data from the buffer (PRG at cpu_cursor, CHR at ppu_cursor),
// or PRG-RAM data from cpu_cursor, which then moves by the whole length integer.
SQInteger prg_flash(HSQUIRRELVM v);
SQInteger chr_flash(HSQUIRRELVM v);
SQInteger native_ram_write(HSQUIRRELVM v);

// d, p1, p2, p3, p4: one 0E 0B block.
SQInteger flash_configure(HSQUIRRELVM v);
// d, flag: write mode 1 (writes wait for the next read) when non-zero, else 0.
SQInteger set_synphi2(HSQUIRRELVM v);
// d, text: the text as a white line.
SQInteger show_log(HSQUIRRELVM v);

}  // namespace orvane
