// The board of 0.nut with a faulty PRG-RAM: after every pass the first byte is 0, so a
// save whose first byte is not 0 never reads back as written.
const PIECE = 0x400;
const RAM_START = 0x6000;

function ram_dump(d, ram_size, crc) {
    for (local at = 0; at < ram_size; at += PIECE) ram_read_write(d, RAM_START + at, PIECE);
    cpu_write(d, RAM_START, 0x00);
}
