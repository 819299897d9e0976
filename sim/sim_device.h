// The simulated cartridge device: its files on the drive, the command files it
// executes, and its raw HID face. Front ends (the in-process platform, the FUSE
// mount) only move bytes to and from this object.
//
// Thread-safe: every public member takes the device's (recursive) lock, so a
// cartridge may call back into the device from execute().
#pragma once

#include "sim/cartridge.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kReplyAreaSize = 8192;  // status file offset 0: the last answer
constexpr std::size_t kRecordOffset = kReplyAreaSize;
constexpr std::size_t kRecordSize = 1024;
constexpr std::size_t kStatusFileSize = kReplyAreaSize + kRecordSize;
constexpr std::size_t kHidReportSize = 64;

constexpr uint8_t kMarker = 0x5A;
constexpr uint8_t kTargetDevice = 0xF0;

// The device's file names, as they appear in the drive's root.
extern const char* const kStatusFileName;  // "X-DRIVER.DMP"
extern const char* const kDataFileName;    // "DUMP.ROM"
// "CMD0.CMD" ... "CMD3.CMD"; -1 for any other name.
int command_file_number(const std::string& name);

// What became of one 512-byte block of a command file.
enum class BlockStatus {
    Executed,   // framing good, the target knew the command
    Unhandled,  // framing good, but no inserted cartridge / known command for it
    BadMarker,  // byte 0 is not 0x5A: ignored
    BadCrc,     // CRC-16/XMODEM of bytes 0..509 differs from bytes 510/511: ignored
    Partial,    // trailing piece shorter than 512 bytes: ignored
};
// Marker and CRC were good (the device looked at the command).
inline bool accepted(BlockStatus s) { return s == BlockStatus::Executed || s == BlockStatus::Unhandled; }

// One file written to the drive, as the device received it.
struct CommandFileRecord {
    std::string name;             // e.g. "CMD2.CMD"
    std::vector<uint8_t> bytes;   // exactly what was written
    bool is_command_file = true;  // false: a name the device does not take (write refused)
    // Its bytes were flushed to the device (fsync), so it ran. A file never flushed
    // stays false with no blocks: the device never saw the command.
    bool flushed = false;
    std::vector<BlockStatus> blocks;  // one per 512 bytes, a trailing partial block included

    std::size_t accepted_count() const;
};

// One report written to the HID face, as written (report id byte first).
struct HidWriteRecord {
    std::vector<uint8_t> bytes;
    bool answered = false;  // a reply was queued for it
};

using HidReport = std::array<uint8_t, kHidReportSize>;

class SimDevice {
public:
    SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;
    virtual ~SimDevice();

    // ---- Status record (status file offset 8192) ----
    // Identity text at record offset 0 (cut to 255 bytes, zero-terminated).
    void set_identity(const std::string& text);
    std::string identity() const;
    // Boot-loader id at offset 256; with it, the device value is also put at 512.
    void set_bootloader_id(std::optional<std::string> text);
    void set_device_value(const std::array<uint8_t, 8>& value);
    std::array<uint8_t, 8> device_value() const;
    // The 8 raw bytes at offset 1016 (cut or zero-padded to 8): digits, blanks, anything.
    void set_build_field(const std::string& raw);
    // Replaces the whole built record (cut or zero-padded to 1024); nullopt goes back
    // to the record built from the fields above.
    void set_record_override(std::optional<std::vector<uint8_t>> raw);
    // The record as the status file shows it now.
    std::vector<uint8_t> record() const;

    // ---- Status file ----
    // The length the status file shows (9216 by default). Shorter cuts it; longer pads zeros.
    void set_status_file_length(std::size_t length);
    // The whole status file as a reader would see it now.
    std::vector<uint8_t> status_file() const;
    // Puts an answer at offset 0 of the reply area; the rest of the area is cleared.
    void set_reply(const uint8_t* data, std::size_t length);
    void set_reply(const std::vector<uint8_t>& data) { set_reply(data.data(), data.size()); }
    std::vector<uint8_t> reply_area() const;

    // ---- Drive ----
    // false: the drive has vanished; every file access fails.
    void set_drive_present(bool present);
    bool drive_present() const;
    // Uncached reads through the in-process platform must then start and end on a
    // multiple of `bytes` (as O_DIRECT on a FAT stick wants); 0: no rule (the default).
    void set_sector_size(std::size_t bytes);
    std::size_t sector_size() const;
    // Names in the drive's root, for directory listings (status, data, written CMD files).
    std::vector<std::string> file_names() const;
    // Size of a file in the root; -1 when there is no such file or no drive.
    long file_size(const std::string& name) const;
    // Reads a file in the root. Bytes delivered (short at the end), -1 when the file
    // does not exist or the drive has vanished.
    long read_file(const std::string& name, uint64_t offset, uint8_t* dst, std::size_t len) const;
    // Writes a whole file in the root as far as the host's cache: it reads back and is
    // logged, but a command file runs only once flush_file() says its bytes are on the
    // device. Returns `len`, or -1 (no drive, or a name the device does not take).
    long put_file(const std::string& name, const uint8_t* data, std::size_t len);
    // The bytes last put under `name` have been written back (fsync): a command file
    // runs now, once. Returns 0, or -1 (no drive, or no command file of that name).
    long flush_file(const std::string& name);
    // A durable write: put_file, then flush_file. Returns as put_file.
    long write_file(const std::string& name, const uint8_t* data, std::size_t len);

    // ---- Cartridge slot ----
    void insert(std::shared_ptr<Cartridge> cartridge);
    void eject();
    std::shared_ptr<Cartridge> cartridge() const;

    // ---- Raw HID face ----
    // Off by default (a device in its firmware shows only its drive). false also makes
    // open handles fail: the device is gone from USB.
    void set_hid_present(bool present);
    bool hid_present() const;
    // Takes every report but answers none.
    void set_hid_silent(bool silent);
    bool hid_silent() const;
    // Each reply becomes readable this long after its report was written; longer
    // than the reader's time-out, it is met by the next read instead (a late reply).
    void set_hid_reply_delay(std::chrono::milliseconds delay);
    std::chrono::milliseconds hid_reply_delay() const;
    // Handles opened while this is set fail on their first transfer.
    void set_hid_vanish_after_open(bool vanish);
    bool hid_vanish_after_open() const;
    // One output report as written to the node: report id 0, then the report's bytes
    // (zero-padded or cut to 64; the log keeps them as written). Returns the input
    // report the device answers with, if any.
    std::optional<HidReport> hid_report(const uint8_t* data, std::size_t length);

    // ---- What the device received ----
    std::vector<CommandFileRecord> command_log() const;
    std::vector<HidWriteRecord> hid_log() const;
    void clear_log();

protected:
    // Target 0xF0, one checked block. Returns false for an unknown command.
    virtual bool execute_device_block(const uint8_t* block);
    // One HID report (64 data bytes, command first); nullopt: no answer.
    virtual std::optional<HidReport> answer_hid(const uint8_t* report);

    mutable std::recursive_mutex mutex_;

private:
    BlockStatus run_block(const uint8_t* block);
    std::vector<uint8_t> build_record() const;

    std::string identity_;
    std::optional<std::string> bootloader_id_;
    std::array<uint8_t, 8> device_value_{};
    std::array<uint8_t, 8> build_field_{};
    std::optional<std::vector<uint8_t>> record_override_;
    std::size_t status_length_ = kStatusFileSize;
    std::vector<uint8_t> reply_;
    bool drive_present_ = true;
    std::array<std::optional<std::vector<uint8_t>>, 4> command_files_;
    std::array<bool, 4> unflushed_{};  // put, not yet flushed: the device has not seen it
    std::shared_ptr<Cartridge> cartridge_;
    bool hid_present_ = false;
    bool hid_silent_ = false;
    bool hid_vanish_after_open_ = false;
    std::chrono::milliseconds hid_reply_delay_{0};
    std::size_t sector_size_ = 0;
    std::vector<CommandFileRecord> command_log_;
    std::vector<HidWriteRecord> hid_log_;
};

}  // namespace sim
