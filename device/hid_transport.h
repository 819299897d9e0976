// Raw HID transport: 64-byte reports behind report id 0, each transfer bounded by a
// time-out. Kept in our namespace so that no C library's hid_* symbols interpose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

constexpr std::size_t kHidReportSize = 64;
// Report id plus at most 515 data bytes.
constexpr std::size_t kHidTransferSize = 516;

// Closes the earlier list, then opens up to `max` matching devices and returns how
// many it opened. A filter value below 1 matches anything.
int hid_open(int max, int vendor_id, int product_id, int usage_page, int usage);
// Bytes copied into `buffer`; 0 on time-out; -1 on error, a bad `num` or `length`.
int hid_recv(int num, uint8_t* buffer, int length, int timeout_ms);
// Data bytes written; 0 on time-out; -1 on error, a bad `num` or `length`.
int hid_send(int num, const uint8_t* buffer, int length, int timeout_ms);
// Prints "err <code>: <text>" for the platform's last error on standard output.
void print_win32_error();

}  // namespace orvane
