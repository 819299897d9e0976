// Mapper 0 (NROM) on a rewritable board, for all four jobs: PRG flash in CPU space from
// 0x8000 (a 32 KiB window; 16 KiB shows twice), CHR flash in PPU space from 0x0000
// (8 KiB), PRG-RAM at CPU 0x6000 (8 KiB). The flash chips take AMD-style commands.
const PIECE = 0x400;
const PRG_WINDOW = 0x8000;
const CHR_WINDOW = 0x2000;
const RAM_START = 0x6000;

function read_window(d, read, start, window, size) {
    for (local done = 0; done < size; done += PIECE)
        read(d, start + done % window, PIECE);
}

function cpu_dump(d, prg_size, crc) {
    read_window(d, cpu_read, 0x8000, PRG_WINDOW, prg_size);
}

function ppu_dump(d, chr_size, crc) {
    read_window(d, ppu_read, 0x0000, CHR_WINDOW, chr_size);
}

function erase_chip(write, d, a, b) {
    write(d, a, 0xAA, b, 0x55, a, 0x80, a, 0xAA, b, 0x55, a, 0x10);
}

function cpu_erase(d, prg_size, crc) {
    erase_chip(cpu_write_flash, d, 0xD555, 0xAAAA);
}

function ppu_erase(d, chr_size, size) {
    erase_chip(ppu_write, d, 0x1555, 0x0AAA);
}

function cpu_flash(d, prg_size, size) {
    for (local at = 0; at < prg_size; at += PIECE) prg_flash(d, 0x8000 + at, PIECE);
}

function ppu_flash(d, chr_size, size) {
    for (local at = 0; at < chr_size; at += PIECE) chr_flash(d, at, PIECE);
}

// ram_read_write reads in the read job and writes in the write job.
function ram_dump(d, ram_size, crc) {
    for (local at = 0; at < ram_size; at += PIECE) ram_read_write(d, RAM_START + at, PIECE);
}
