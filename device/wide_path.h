// Conversions between the client's UTF-16 paths and the UTF-8 paths Linux takes.
#pragma once

#include <cstddef>
#include <string>

class QString;

namespace orvane {

// Units before the terminator, scanning at most `limit` units; `limit` when none
// is found there (and 0 for a null pointer).
std::size_t wide_length(const char16_t* text, std::size_t limit);

// UTF-8 of a path of at most 259 units; false for a null or longer path.
bool path_to_utf8(const char16_t* path, std::string& utf8);

// Stores `utf8` as UTF-16 with a terminator in `out` (room for `units` units);
// false, with `out` left empty, when it does not fit.
bool utf8_to_wide(const std::string& utf8, char16_t* out, std::size_t units);

// The same for the window's strings; a path longer than the buffer gives false.
bool qstring_to_wide(const QString& text, char16_t* out, std::size_t units);
// A terminated UTF-16 text as a QString (empty for null).
QString wide_to_qstring(const char16_t* text);

}  // namespace orvane
