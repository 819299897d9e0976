// A rewritable board with AMD-style flash chips: PRG in CPU space from 0x8000 (unlock
// addresses 0xD555 / 0xAAAA), CHR in PPU space (0x1555 / 0x0AAA).
enum Unlock { PrgA = 0xD555, PrgB = 0xAAAA, ChrA = 0x1555, ChrB = 0x0AAA }

function erase_sequence(write, d, a, b) {
    write(d, a, 0xAA, b, 0x55, a, 0x80, a, 0xAA, b, 0x55, a, 0x10);
}

function cpu_erase(d, prg_size, crc) {
    flash_configure(d, Unlock.PrgA, Unlock.PrgB, prg_size >> 10, 0);
    erase_sequence(cpu_write_flash, d, Unlock.PrgA, Unlock.PrgB);
}

function ppu_erase(d, chr_size, size) {
    erase_sequence(ppu_write, d, Unlock.ChrA, Unlock.ChrB);
}

function cpu_flash(d, prg_size, size) {
    for (local at = 0; at < prg_size; at += 0x400) prg_flash(d, 0x8000 + at, 0x400);
}

function ppu_flash(d, chr_size, size) {
    for (local at = 0; at < chr_size; at += 0x400) chr_flash(d, at, 0x400);
}
