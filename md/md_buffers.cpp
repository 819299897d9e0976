#include "md/md_buffers.h"

#include <QString>
#include <cstdarg>
#include <cstdio>

namespace orvane {

uint8_t md_work_buffer[kMdWorkBufferSize];
char md_text_buffer[kMdTextBufferSize];

QString md_text_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts at size - 1 and always terminates.
    const int n = std::vsnprintf(md_text_buffer, kMdTextBufferSize, format, args);
    va_end(args);
    if (n < 0) md_text_buffer[0] = '\0';
    return QString::fromUtf8(md_text_buffer);
}

}  // namespace orvane
