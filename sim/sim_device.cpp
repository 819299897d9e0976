#include "sim/sim_device.h"

#include "sim/sim_crc.h"

#include <algorithm>
#include <cstring>

namespace sim {

const char* const kStatusFileName = "X-DRIVER.DMP";
const char* const kDataFileName = "DUMP.ROM";

namespace {

constexpr std::size_t kIdentityOffset = 0;
constexpr std::size_t kBootloaderOffset = 256;
constexpr std::size_t kTextField = 256;  // room of each text, its terminator included
constexpr std::size_t kValueOffset = 512;
constexpr std::size_t kBuildOffset = 1016;

void put_text(std::vector<uint8_t>& record, std::size_t offset, const std::string& text) {
    const std::size_t n = std::min(text.size(), kTextField - 1);
    std::memcpy(record.data() + offset, text.data(), n);
    record[offset + n] = 0;
}

}  // namespace

int command_file_number(const std::string& name) {
    if (name.size() == 8 && name.compare(0, 3, "CMD") == 0 && name[3] >= '0' && name[3] <= '3' &&
        name.compare(4, 4, ".CMD") == 0)
        return name[3] - '0';
    return -1;
}

std::size_t CommandFileRecord::accepted_count() const {
    return static_cast<std::size_t>(std::count_if(blocks.begin(), blocks.end(), accepted));
}

// ---- BytesCartridge ----

BytesCartridge::BytesCartridge(std::vector<uint8_t> bytes, uint8_t target)
    : bytes_(std::move(bytes)), target_(target) {}

bool BytesCartridge::execute(const uint8_t*, SimDevice&) { return false; }

long BytesCartridge::read_data(uint64_t offset, uint8_t* dst, std::size_t len) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<uint64_t>(len, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, n);
    return static_cast<long>(n);
}

// ---- SimDevice ----

SimDevice::SimDevice()
    : identity_("GEN_PCB02_FW_V13"),
      device_value_{0x3C, 0xA5, 0x5A, 0xC3, 0x0F, 0xF0, 0x96, 0x69},
      reply_(kReplyAreaSize, 0) {
    set_build_field("20211008");
}

SimDevice::~SimDevice() = default;

void SimDevice::set_identity(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    identity_ = text;
}

std::string SimDevice::identity() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return identity_;
}

void SimDevice::set_bootloader_id(std::optional<std::string> text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bootloader_id_ = std::move(text);
}

void SimDevice::set_device_value(const std::array<uint8_t, 8>& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    device_value_ = value;
}

std::array<uint8_t, 8> SimDevice::device_value() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return device_value_;
}

void SimDevice::set_build_field(const std::string& raw) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    build_field_.fill(0);
    std::memcpy(build_field_.data(), raw.data(), std::min(raw.size(), build_field_.size()));
}

void SimDevice::set_record_override(std::optional<std::vector<uint8_t>> raw) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (raw) raw->resize(kRecordSize, 0);
    record_override_ = std::move(raw);
}

std::vector<uint8_t> SimDevice::record() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return record_override_ ? *record_override_ : build_record();
}

std::vector<uint8_t> SimDevice::build_record() const {
    std::vector<uint8_t> r(kRecordSize, 0);
    put_text(r, kIdentityOffset, identity_);
    if (bootloader_id_) {
        put_text(r, kBootloaderOffset, *bootloader_id_);
        // Only a record with a boot-loader id carries the value, so a client that
        // reads offset 512 without one gets zeros, not the right answer by luck.
        std::memcpy(r.data() + kValueOffset, device_value_.data(), device_value_.size());
    }
    std::memcpy(r.data() + kBuildOffset, build_field_.data(), build_field_.size());
    return r;
}

void SimDevice::set_status_file_length(std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    status_length_ = length;
}

std::vector<uint8_t> SimDevice::status_file() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<uint8_t> file = reply_;
    const std::vector<uint8_t> rec = record();
    file.insert(file.end(), rec.begin(), rec.end());
    file.resize(status_length_, 0);
    return file;
}

void SimDevice::set_reply(const uint8_t* data, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::fill(reply_.begin(), reply_.end(), 0);
    if (data) std::memcpy(reply_.data(), data, std::min(length, reply_.size()));
}

std::vector<uint8_t> SimDevice::reply_area() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return reply_;
}

void SimDevice::set_drive_present(bool present) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    drive_present_ = present;
}

bool SimDevice::drive_present() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return drive_present_;
}

void SimDevice::set_sector_size(std::size_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sector_size_ = bytes;
}

std::size_t SimDevice::sector_size() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sector_size_;
}

std::vector<std::string> SimDevice::file_names() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> names;
    if (!drive_present_) return names;
    names.emplace_back(kStatusFileName);
    names.emplace_back(kDataFileName);
    for (std::size_t i = 0; i < command_files_.size(); ++i)
        if (command_files_[i]) names.push_back("CMD" + std::to_string(i) + ".CMD");
    return names;
}

long SimDevice::file_size(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!drive_present_) return -1;
    if (name == kStatusFileName) return static_cast<long>(status_length_);
    if (name == kDataFileName) return cartridge_ ? static_cast<long>(cartridge_->data_size()) : 0;
    const int n = command_file_number(name);
    if (n >= 0 && command_files_[n]) return static_cast<long>(command_files_[n]->size());
    return -1;
}

long SimDevice::read_file(const std::string& name, uint64_t offset, uint8_t* dst,
                          std::size_t len) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!drive_present_) return -1;
    auto copy_from = [&](const std::vector<uint8_t>& file) -> long {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<uint64_t>(len, file.size() - offset);
        std::memcpy(dst, file.data() + offset, n);
        return static_cast<long>(n);
    };
    if (name == kStatusFileName) return copy_from(status_file());
    if (name == kDataFileName) return cartridge_ ? cartridge_->read_data(offset, dst, len) : 0;
    const int n = command_file_number(name);
    if (n >= 0 && command_files_[n]) return copy_from(*command_files_[n]);
    return -1;
}

long SimDevice::put_file(const std::string& name, const uint8_t* data, std::size_t len) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!drive_present_) return -1;

    CommandFileRecord rec;
    rec.name = name;
    if (len > 0) rec.bytes.assign(data, data + len);
    const int n = command_file_number(name);
    if (n < 0) {
        // Kept in the log so a test sees the stray write; the device takes only CMDn.CMD.
        rec.is_command_file = false;
        command_log_.push_back(std::move(rec));
        return -1;
    }
    command_files_[n] = rec.bytes;
    unflushed_[n] = true;
    command_log_.push_back(std::move(rec));
    return static_cast<long>(len);
}

long SimDevice::flush_file(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!drive_present_) return -1;
    const int n = command_file_number(name);
    if (n < 0 || !command_files_[n]) return -1;
    // Sectors already written back hold nothing new: the command does not run twice.
    if (!unflushed_[n]) return 0;
    unflushed_[n] = false;

    // Each block stands on its own: a bad one is skipped, the ones after it still run.
    const std::vector<uint8_t> bytes = *command_files_[n];
    std::vector<BlockStatus> blocks;
    std::size_t pos = 0;
    for (; pos + kBlockSize <= bytes.size(); pos += kBlockSize)
        blocks.push_back(run_block(bytes.data() + pos));
    if (pos < bytes.size()) blocks.push_back(BlockStatus::Partial);

    // Into the record of the write just flushed; a new one when the log was cleared since.
    auto it = std::find_if(command_log_.rbegin(), command_log_.rend(),
                           [&](const CommandFileRecord& r) { return r.name == name; });
    if (it == command_log_.rend() || it->flushed) {
        CommandFileRecord rec;
        rec.name = name;
        rec.bytes = bytes;
        command_log_.push_back(std::move(rec));
        it = command_log_.rbegin();
    }
    it->flushed = true;
    it->blocks = std::move(blocks);
    return 0;
}

long SimDevice::write_file(const std::string& name, const uint8_t* data, std::size_t len) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const long r = put_file(name, data, len);
    if (r >= 0 && flush_file(name) < 0) return -1;
    return r;
}

BlockStatus SimDevice::run_block(const uint8_t* block) {
    if (block[0] != kMarker) return BlockStatus::BadMarker;
    const uint16_t stored = static_cast<uint16_t>((block[510] << 8) | block[511]);
    if (crc16_xmodem(block, 510) != stored) return BlockStatus::BadCrc;

    const uint8_t target = block[1];
    bool handled = false;
    if (target == kTargetDevice)
        handled = execute_device_block(block);
    else if (cartridge_ && cartridge_->target() == target)
        handled = cartridge_->execute(block, *this);
    return handled ? BlockStatus::Executed : BlockStatus::Unhandled;
}

bool SimDevice::execute_device_block(const uint8_t* block) {
    switch (block[2]) {
    case 0x04:  // device value
        set_reply(device_value_.data(), device_value_.size());
        return true;
    // The device's own flash and its reboots come here: E0 erase, E2 checksum,
    // E4 write, 07 / FF reboot, 0A.
    default:
        return false;
    }
}

void SimDevice::insert(std::shared_ptr<Cartridge> cartridge) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cartridge_ = std::move(cartridge);
}

void SimDevice::eject() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cartridge_.reset();
}

std::shared_ptr<Cartridge> SimDevice::cartridge() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return cartridge_;
}

void SimDevice::set_hid_present(bool present) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hid_present_ = present;
}

bool SimDevice::hid_present() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return hid_present_;
}

void SimDevice::set_hid_silent(bool silent) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hid_silent_ = silent;
}

bool SimDevice::hid_silent() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return hid_silent_;
}

void SimDevice::set_hid_vanish_after_open(bool vanish) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hid_vanish_after_open_ = vanish;
}

bool SimDevice::hid_vanish_after_open() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return hid_vanish_after_open_;
}

void SimDevice::set_hid_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hid_reply_delay_ = delay;
}

std::chrono::milliseconds SimDevice::hid_reply_delay() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return hid_reply_delay_;
}

std::optional<HidReport> SimDevice::hid_report(const uint8_t* data, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HidWriteRecord rec;
    if (length > 0) rec.bytes.assign(data, data + length);
    HidReport report{};
    if (length > 1) std::memcpy(report.data(), data + 1, std::min(length - 1, report.size()));

    std::optional<HidReport> reply;
    if (!hid_silent_) reply = answer_hid(report.data());
    rec.answered = reply.has_value();
    hid_log_.push_back(std::move(rec));
    return reply;
}

std::optional<HidReport> SimDevice::answer_hid(const uint8_t* report) {
    HidReport reply{};
    switch (report[0]) {
    case 0x10:  // device value
        std::memcpy(reply.data(), device_value_.data(), device_value_.size());
        return reply;
    case 0x11:  // identity, zero-padded; a 64-character id fills the whole report
        std::memcpy(reply.data(), identity_.data(), std::min(identity_.size(), reply.size()));
        return reply;
    // The boot loader's flash and reboot reports come here: 0x14 reboot, 0x16 checksum,
    // 0x17 erase, 0x19 write.
    default:
        return std::nullopt;
    }
}

std::vector<CommandFileRecord> SimDevice::command_log() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return command_log_;
}

std::vector<HidWriteRecord> SimDevice::hid_log() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return hid_log_;
}

void SimDevice::clear_log() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    command_log_.clear();
    hid_log_.clear();
}

}  // namespace sim
