// Mapper 0 (NROM): up to 32 KiB of PRG at CPU 0x8000 and 8 KiB of CHR at PPU 0x0000, no
// registers. Both are read in pieces of 2 KiB; a PRG of 16 KiB shows twice in the window,
// so the pieces wrap around inside it.
const PIECE = 0x800;
const PRG_WINDOW = 0x8000;
const CHR_WINDOW = 0x2000;

function read_window(d, read, start, window, size) {
    for (local done = 0; done < size; done += PIECE)
        read(d, start + done % window, PIECE);
}

function cpu_dump(d, prg_size, crc) {
    show_log(d, "PRG " + prg_size / 1024 + " KiB, CRC " + crc);
    read_window(d, cpu_read, 0x8000, PRG_WINDOW, prg_size);
}

function ppu_dump(d, chr_size, crc) {
    read_window(d, ppu_read, 0x0000, CHR_WINDOW, chr_size);
}
