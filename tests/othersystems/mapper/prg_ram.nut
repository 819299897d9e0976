// PRG-RAM at CPU 0x6000, behind the board's RAM enable register at 0xA001. The same entry
// point reads the RAM in the read job and writes it in the write job: ram_read_write
// moves the bytes the way the job needs.
const RAM_ENABLE = 0xA001;

function ram_dump(d, ram_size, crc) {
    show_log(d, "RAM " + ram_size + " bytes, CRC " + crc);
    cpu_write(d, RAM_ENABLE, 0x80);
    for (local at = 0; at < ram_size; at += 0x400) ram_read_write(d, 0x6000 + at, 0x400);
    cpu_write(d, RAM_ENABLE, 0x00);
}
