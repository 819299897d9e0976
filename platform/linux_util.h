// Small file helpers shared by the Linux implementation's parts.
#pragma once

#include <string>

namespace plat {

// Whole contents of a (small) file; false when it cannot be read.
bool read_text_file(const std::string& path, std::string& out);
// The first integer in a file, or `fallback` when there is none.
long read_long_file(const std::string& path, long fallback);
// Last component of a path ("" for "/"), and everything before it.
std::string base_name(const std::string& path);
std::string dir_name(const std::string& path);

}  // namespace plat
