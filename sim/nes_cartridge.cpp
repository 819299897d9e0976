#include "sim/nes_cartridge.h"

#include "sim/sim_blowfish.h"
#include "sim/sim_device.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr std::size_t kPayload = 12;
constexpr std::size_t kPayloadEnd = 510;
constexpr uint32_t kMaxRead = 2048;
constexpr uint32_t kMaxData = 498;
constexpr uint8_t kMaxEntries = 124;
constexpr std::size_t kQueryAnswerSize = 1024;
constexpr uint32_t kSpaceEnd = 0x10000;
constexpr uint32_t kChrSpace = 0x2000;
constexpr uint32_t kRamStart = 0x6000;
constexpr uint32_t kPrgStart = 0x8000;
constexpr uint32_t kSectorSize = 0x1000;
constexpr int kNewProtocol = 403;

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool zero(const uint8_t* from, const uint8_t* to) {
    return std::all_of(from, to, [](uint8_t b) { return b == 0; });
}

// Bytes `from` to the end of the payload are all zero.
bool zero_from(const uint8_t* block, std::size_t from) { return zero(block + from, block + kPayloadEnd); }

uint8_t open_bus(uint32_t address) { return static_cast<uint8_t>(address >> 8); }

bool has_prefix(const std::vector<uint8_t>& record, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return record.size() >= n && std::memcmp(record.data(), prefix, n) == 0;
}

// Decimal digits from `pos`, after optional blanks, at most `room` bytes; capped so that
// a long run cannot overflow.
long digits_at(const std::vector<uint8_t>& record, std::size_t pos, std::size_t room, bool skip_blanks) {
    const std::size_t end = std::min(record.size(), pos + room);
    while (skip_blanks && pos < end && record[pos] == ' ') ++pos;
    long value = 0;
    for (; pos < end && record[pos] >= '0' && record[pos] <= '9'; ++pos)
        value = std::min(value * 10 + (record[pos] - '0'), 1000000000L);
    return value;
}

}  // namespace

int nes_protocol_level(const std::vector<uint8_t>& record) {
    if (has_prefix(record, "NES_L072_FW4")) return kNewProtocol;
    if (has_prefix(record, "NES_PCB02_FW")) return static_cast<int>(digits_at(record, 12, 244, false));
    if (has_prefix(record, "GEN_PCB02_FW"))
        return digits_at(record, 1016, 8, true) >= 20210926 ? kNewProtocol : 0;
    return 0;
}

std::shared_ptr<NesCartridge> nes_cartridge_from_ines(const std::vector<uint8_t>& image,
                                                      std::optional<std::size_t> prg_ram_size) {
    constexpr std::size_t kHeader = 16;
    constexpr std::size_t kTrainer = 512;
    if (image.size() < kHeader || std::memcmp(image.data(), "NES\x1A", 4) != 0) return nullptr;
    const std::size_t prg_size = std::size_t(image[4]) * 0x4000;
    const std::size_t chr_size = std::size_t(image[5]) * 0x2000;
    const std::size_t start = kHeader + ((image[6] & 0x04) ? kTrainer : 0);
    if (image.size() < start + prg_size + chr_size) return nullptr;
    const auto prg = image.begin() + std::ptrdiff_t(start);
    const auto chr = prg + std::ptrdiff_t(prg_size);
    const std::size_t ram = prg_ram_size.value_or((image[6] & 0x02) ? kChrSpace : 0);
    return std::make_shared<NesCartridge>(std::vector<uint8_t>(prg, chr),
                                          std::vector<uint8_t>(chr, chr + std::ptrdiff_t(chr_size)), ram,
                                          (image[6] & 0x01) ? NesMirroring::Vertical : NesMirroring::Horizontal);
}

NesCartridge::NesCartridge(std::vector<uint8_t> prg, std::vector<uint8_t> chr, std::size_t prg_ram_size,
                           NesMirroring mirroring)
    : chr_is_ram_(chr.empty()), prg_ram_(prg_ram_size, 0xFF), mirroring_(mirroring) {
    prg_.bytes = std::move(prg);
    chr_.bytes = std::move(chr);
    if (chr_is_ram_) chr_.bytes.assign(kChrSpace, 0);
}

bool NesCartridge::execute(const uint8_t* block, SimDevice& dev) {
    // Read before the cartridge's own lock: the device's lock always comes first.
    const std::vector<uint8_t> record = dev.record();
    const std::array<uint8_t, 8> value = dev.device_value();
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = nes_protocol_level(record);
    device_value_ = value;
    return run(block, dev);
}

bool NesCartridge::reject(uint8_t command, const char* reason) {
    rejected_.push_back({command, reason});
    return false;
}

bool NesCartridge::run(const uint8_t* block, SimDevice& dev) {
    const uint8_t command = block[2];
    const uint32_t address = get_u16(block + 4);
    const uint32_t length = get_u16(block + 8);
    if (block[6] || block[7] || block[10] || block[11])
        return reject(command, "bytes 6-7 or 10-11 not zero");
    if (command != 0x13 && block[3] != 0) return reject(command, "byte 3 not zero");

    switch (command) {
    case 0x01:  // identify: the level is read from the record on every command anyway
    case 0x12: {
        if (address || length || !zero_from(block, kPayload)) return reject(command, "fields not zero");
        if (command == 0x12) {
            std::vector<uint8_t> answer(kQueryAnswerSize, 0);
            answer[0] = mirroring_ == NesMirroring::Vertical ? 0x0A : 0x05;
            dev.set_reply(answer);
        }
        return true;
    }
    case 0x04:
    case 0x07: {
        if (length == 0 || length > kMaxRead) return reject(command, "read length");
        if (address + length > kSpaceEnd) return reject(command, "read past 0xFFFF");
        if (!zero_from(block, kPayload)) return reject(command, "payload not zero");
        std::vector<uint8_t> answer(length);
        for (uint32_t i = 0; i < length; ++i) {
            const uint16_t a = static_cast<uint16_t>(address + i);
            answer[i] = command == 0x04 ? cpu_byte(a) : ppu_byte(a);
        }
        reads_.push_back({command, static_cast<uint16_t>(address), static_cast<uint16_t>(length)});
        dev.set_reply(answer);
        return true;
    }
    case 0x05: {
        if (length == 0 || length > kMaxData) return reject(command, "data length");
        if (address + length > kSpaceEnd) return reject(command, "write past 0xFFFF");
        if (!zero_from(block, kPayload + length)) return reject(command, "bytes after the data not zero");
        for (uint32_t i = 0; i < length; ++i)
            cpu_write(command, static_cast<uint16_t>(address + i), block[kPayload + i]);
        return true;
    }
    case 0x06:
    case 0x08:
    case 0x0D: {
        if (length != 1) return reject(command, "single write length");
        if (!zero_from(block, kPayload + 1)) return reject(command, "bytes after the value not zero");
        const uint8_t value = block[kPayload];
        if (command == 0x08) {
            writes_.push_back({command, static_cast<uint16_t>(address), value});
            ppu_write(static_cast<uint16_t>(address & 0x3FFF), value);
        } else {
            cpu_write(command, static_cast<uint16_t>(address), value);
        }
        return true;
    }
    case 0x09:
    case 0x0A: {
        if (length == 0 || length > kMaxData) return reject(command, "data length");
        std::vector<uint8_t> payload(block + kPayload, block + kPayloadEnd);
        if (level_ < kNewProtocol) Blowfish(device_value_).decipher_le(payload.data());
        if (!zero(payload.data() + length, payload.data() + payload.size()))
            return reject(command, "bytes after the data not zero");
        Flash* chip = nullptr;
        uint32_t chip_address = 0;
        if (command == 0x09) {
            if (prg_.bytes.empty() || address < kPrgStart || address + length > kSpaceEnd)
                return reject(command, "PRG flash address");
            chip = &prg_;
            chip_address = address - kPrgStart;
        } else {
            if (chr_is_ram_ || address + length > kChrSpace) return reject(command, "CHR flash address");
            chip = &chr_;
            chip_address = address;
        }
        for (uint32_t i = 0; i < length; ++i) program(*chip, chip_address + i, payload[i]);
        flash_data_.push_back({command, static_cast<uint16_t>(address),
                               std::vector<uint8_t>(payload.begin(), payload.begin() + length)});
        return true;
    }
    case 0x0B: {
        if (address || length) return reject(command, "fields not zero");
        std::array<uint16_t, 4> params{};
        for (std::size_t i = 0; i < 4; ++i) {
            const uint8_t* at = block + kPayload + 4 * i;
            if (at[2] || at[3]) return reject(command, "parameter high bytes not zero");
            params[i] = get_u16(at);
        }
        if (!zero_from(block, kPayload + 16)) return reject(command, "bytes after the parameters not zero");
        flash_configs_.push_back(params);
        return true;
    }
    case 0x13: {
        const uint8_t n = block[3];
        if (n > kMaxEntries) return reject(command, "more than 124 entries");
        if (length == 0 || length > kMaxRead) return reject(command, "read length");
        if (address + length > kSpaceEnd) return reject(command, "read past 0xFFFF");
        for (uint32_t i = 0; i < n; ++i)
            if (block[kPayload + 4 * i + 3]) return reject(command, "entry byte 3 not zero");
        if (!zero_from(block, kPayload + 4u * n)) return reject(command, "bytes after the entries not zero");
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* entry = block + kPayload + 4 * i;
            cpu_write(command, get_u16(entry), entry[2]);
        }
        std::vector<uint8_t> answer(length);
        for (uint32_t i = 0; i < length; ++i) answer[i] = view_byte(static_cast<uint16_t>(address + i));
        reads_.push_back({command, static_cast<uint16_t>(address), static_cast<uint16_t>(length)});
        dev.set_reply(answer);
        return true;
    }
    default:
        return reject(command, "unknown command");
    }
}

uint8_t NesCartridge::cpu_byte(uint16_t address) const {
    if (address >= kPrgStart && !prg_.bytes.empty())
        return prg_.bytes[(address - kPrgStart) % prg_.bytes.size()];
    if (address >= kRamStart && address < kPrgStart && !prg_ram_.empty())
        return prg_ram_[(address - kRamStart) % prg_ram_.size()];
    return open_bus(address);
}

uint8_t NesCartridge::ppu_byte(uint16_t address) const {
    const uint32_t a = address & 0x3FFF;
    if (a < kChrSpace && !chr_.bytes.empty()) return chr_.bytes[a % chr_.bytes.size()];
    return open_bus(a);
}

uint8_t NesCartridge::view_byte(uint16_t address) const {
    return address < 0x4000 ? ppu_byte(address) : cpu_byte(address);
}

void NesCartridge::cpu_write(uint8_t command, uint16_t address, uint8_t value) {
    writes_.push_back({command, address, value});
    if (address >= kRamStart && address < kPrgStart && !prg_ram_.empty()) {
        prg_ram_[(address - kRamStart) % prg_ram_.size()] = value;
    } else if (address >= kPrgStart && command == 0x06) {
        // Only the flash-command write reaches the chip's decoder; mapper 0 has no registers.
        flash_command(prg_, address - kPrgStart, value);
    }
}

void NesCartridge::ppu_write(uint16_t address, uint8_t value) {
    if (address >= kChrSpace) return;  // the console's video memory is not on the cartridge
    if (chr_is_ram_)
        chr_.bytes[address] = value;
    else
        flash_command(chr_, address, value);
}

void NesCartridge::flash_command(Flash& chip, uint32_t chip_address, uint8_t value) {
    if (chip.bytes.empty()) return;
    if (chip.program_next) {
        chip.program_next = false;
        program(chip, chip_address, value);
        return;
    }
    const uint32_t a = chip_address & 0x7FF;
    const bool first = a == 0x555 && value == 0xAA;
    const bool second = a == 0x2AA && value == 0x55;
    const int step = chip.step;
    // Any write that does not continue the sequence ends it (F0, the reset, among them);
    // an AA to 0x555 starts it again.
    chip.step = first ? 1 : 0;
    if ((step == 1 || step == 4) && second) {
        chip.step = step + 1;
    } else if (step == 3 && first) {
        chip.step = 4;
    } else if (step == 2 && a == 0x555 && value == 0xA0) {
        chip.program_next = true;
    } else if (step == 2 && a == 0x555 && value == 0x80) {
        chip.step = 3;
    } else if (step == 5 && a == 0x555 && value == 0x10) {
        std::fill(chip.bytes.begin(), chip.bytes.end(), 0xFF);
    } else if (step == 5 && value == 0x30) {
        const std::size_t start = (chip_address % chip.bytes.size()) / kSectorSize * kSectorSize;
        const std::size_t end = std::min(chip.bytes.size(), start + kSectorSize);
        std::fill(chip.bytes.begin() + std::ptrdiff_t(start), chip.bytes.begin() + std::ptrdiff_t(end), 0xFF);
    }
}

void NesCartridge::program(Flash& chip, uint32_t chip_address, uint8_t value) {
    if (chip.bytes.empty()) return;
    chip.bytes[chip_address % chip.bytes.size()] &= value;  // NOR flash: bits only clear
}

long NesCartridge::read_data(uint64_t offset, uint8_t* dst, std::size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_reads_.emplace_back(offset, len);
    if (offset >= kNesDataFileSize) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(len, kNesDataFileSize - offset));
    for (std::size_t i = 0; i < n; ++i) dst[i] = view_byte(static_cast<uint16_t>(offset + i));
    return static_cast<long>(n);
}

std::vector<uint8_t> NesCartridge::prg() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prg_.bytes;
}

std::vector<uint8_t> NesCartridge::chr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chr_.bytes;
}

std::vector<uint8_t> NesCartridge::prg_ram() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prg_ram_;
}

void NesCartridge::set_prg_ram(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.resize(prg_ram_.size(), 0xFF);
    prg_ram_ = std::move(bytes);
}

std::vector<uint8_t> NesCartridge::ines_image() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    image[4] = static_cast<uint8_t>(prg_.bytes.size() / 0x4000);
    image[5] = chr_is_ram_ ? 0 : static_cast<uint8_t>(chr_.bytes.size() / 0x2000);
    image[6] = static_cast<uint8_t>((mirroring_ == NesMirroring::Vertical ? 0x01 : 0) | (prg_ram_.empty() ? 0 : 0x02));
    image.insert(image.end(), prg_.bytes.begin(), prg_.bytes.end());
    if (!chr_is_ram_) image.insert(image.end(), chr_.bytes.begin(), chr_.bytes.end());
    return image;
}

int NesCartridge::protocol_level() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

std::vector<NesWrite> NesCartridge::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<NesRead> NesCartridge::reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

std::vector<NesFlashData> NesCartridge::flash_data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_data_;
}

std::vector<std::array<uint16_t, 4>> NesCartridge::flash_configs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_configs_;
}

std::vector<NesRejected> NesCartridge::rejected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejected_;
}

std::vector<std::pair<uint64_t, std::size_t>> NesCartridge::data_reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_reads_;
}

void NesCartridge::clear_records() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    reads_.clear();
    flash_data_.clear();
    flash_configs_.clear();
    rejected_.clear();
    data_reads_.clear();
}

}  // namespace sim
