// A board with bank registers: a write to 0x8000 selects the 16 KiB PRG bank shown at
// 0x8000 (the last bank stays at 0xC000), a write to 0xA000 the 4 KiB CHR bank at PPU
// 0x0000 or 0x1000, by bit 7. With phi2 synchronised, each write waits for the read it
// belongs to and travels with it.
local prg_banks = {
    size = 0x4000,
    register = 0x8000,
};

function select_prg(d, bank) {
    cpu_write(d, prg_banks.register, bank);
}

function cpu_dump(d, prg_size, crc) {
    set_synphi2(d, 1);
    local banks = prg_size / prg_banks.size;
    for (local bank = 0; bank < banks - 1; bank++) {
        select_prg(d, bank);
        for (local at = 0; at < prg_banks.size; at += 0x800)
            cpu_read(d, 0x8000 + at, 0x800);
    }
    // The fixed bank in one read.
    cpu_read(d, 0xC000, prg_banks.size);
}

function ppu_dump(d, chr_size, crc) {
    local banks = [];
    for (local bank = 0; bank * 0x1000 < chr_size; ++bank) banks.append(bank);
    foreach (i, bank in banks) {
        cpu_write(d, 0xA000, bank | (i % 2) << 7);
        for (local at = 0; at < 0x1000; at += 0x800) ppu_read(d, (i % 2) * 0x1000 + at, 0x800);
    }
    set_synphi2(d, 0);
}
