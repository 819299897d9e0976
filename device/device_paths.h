// Names of the files on the device's drive (internal to the device link).
#pragma once

#include <string>

namespace orvane {

constexpr char16_t kStatusFileName[] = u"X-DRIVER.DMP";
constexpr char16_t kDataFileName[] = u"DUMP.ROM";

// drive_root followed by `name`, as the UTF-8 path the platform takes. False when no
// drive has been found yet (an empty root would address the working directory),
// over raw HID when the root is no longer a mounted volume, or when the name would exceed 259 units.
bool device_file_path(const char16_t* name, std::string& path);

}  // namespace orvane
