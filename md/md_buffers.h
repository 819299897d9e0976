// The MD driver's two process-wide buffers. The cartridge identification and the
// firmware update use both; only one of them runs at a time, so they never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

class QString;

namespace orvane {

constexpr std::size_t kMdWorkBufferSize = 8192;
constexpr std::size_t kMdTextBufferSize = 256;

// The cartridge head during identification; the masked KiB of a firmware write.
extern uint8_t md_work_buffer[kMdWorkBufferSize];
// Where every printf-style driver line is formatted before it is printed.
extern char md_text_buffer[kMdTextBufferSize];

// Formats into md_text_buffer, cut at 255 bytes, and returns the line read as UTF-8.
QString md_text_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvane
