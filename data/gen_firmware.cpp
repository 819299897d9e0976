// Build tool: turns a firmware image (and its checksum tables) into constant arrays.
//
//   gen_firmware --out <output.cpp> [--symbol <name>] [--image <image.bin> [--tables <tables.txt>]]
//   gen_firmware --test-image <image.bin>
//
// Without --image the output carries no image (all pointers null), which is what the
// shipped build does: we have no vendor image, and Update then has nothing to write.
// The image must be exactly 34,816 bytes. The tables file has one line per KiB,
// "<crc16> <crc32>" in hexadecimal ('#' starts a comment); without it the tables are
// computed from the image as the device reports them: CRC-16/XMODEM and CRC-32 of
// each written KiB. --test-image writes the deterministic image the tests embed.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "data/firmware_image.h"
#include "device/device_files.h"
#include "device/host_files.h"

namespace {

using orvane::kFirmwareBlockCount;
using orvane::kFirmwareBlockSize;
using orvane::kFirmwareImageSize;

int usage() {
    std::cerr << "usage: gen_firmware --out <output.cpp> [--symbol <name>] [--image <image.bin> "
                 "[--tables <tables.txt>]]\n"
                 "       gen_firmware --test-image <image.bin>\n";
    return 2;
}

bool read_bytes(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool parse_hex(const std::string& word, uint64_t max, uint64_t& value) {
    std::size_t used = 0;
    try {
        value = std::stoull(word, &used, 16);
    } catch (...) {
        return false;
    }
    return used == word.size() && value <= max;
}

// One "<crc16> <crc32>" line per KiB; every fault is reported as "file:line: what".
bool read_tables(const std::string& path, std::vector<uint16_t>& t16, std::vector<uint32_t>& t32) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << ": cannot open\n";
        return false;
    }
    bool good = true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string a, b, extra;
        if (!(words >> a)) continue;
        uint64_t v16 = 0, v32 = 0;
        if (!(words >> b) || (words >> extra) || !parse_hex(a, 0xFFFF, v16) || !parse_hex(b, 0xFFFFFFFF, v32)) {
            std::cerr << path << ':' << number << ": want \"<crc16> <crc32>\" in hexadecimal\n";
            good = false;
            continue;
        }
        t16.push_back(uint16_t(v16));
        t32.push_back(uint32_t(v32));
    }
    if (good && t16.size() != kFirmwareBlockCount) {
        std::cerr << path << ": " << t16.size() << " rows, want " << kFirmwareBlockCount << '\n';
        good = false;
    }
    return good;
}

// Bytes that look like code: no KiB is erased, and no two are alike.
std::vector<uint8_t> test_image() {
    std::vector<uint8_t> image(kFirmwareImageSize);
    uint32_t x = 0x2F6B1D37u;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    return image;
}

void put_array(std::ostream& out, const char* decl, const std::vector<uint64_t>& values, int per_line,
               int digits) {
    out << decl << " = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % per_line == 0) out << "\n   ";
        char word[24];
        std::snprintf(word, sizeof word, " 0x%0*llX,", digits, static_cast<unsigned long long>(values[i]));
        out << word;
    }
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_path, symbol = "builtin_firmware", image_path, tables_path, test_image_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--out")
            out_path = value;
        else if (arg == "--symbol")
            symbol = value;
        else if (arg == "--image")
            image_path = value;
        else if (arg == "--tables")
            tables_path = value;
        else if (arg == "--test-image")
            test_image_path = value;
        else
            return usage();
    }

    if (!test_image_path.empty()) {
        const std::vector<uint8_t> image = test_image();
        std::ofstream f(test_image_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!f) {
            std::cerr << test_image_path << ": cannot write\n";
            return 1;
        }
        return 0;
    }
    if (out_path.empty() || (!tables_path.empty() && image_path.empty())) return usage();

    std::ostringstream out;
    out << "// Generated by gen_firmware; do not edit.\n#include \"data/firmware_image.h\"\n\n"
           "namespace orvane {\n\n";
    if (image_path.empty()) {
        out << "// This build carries no firmware image.\nextern const FirmwareData " << symbol << ";\n"
            << "const FirmwareData " << symbol << " = {nullptr, nullptr, nullptr};\n";
    } else {
        std::vector<uint8_t> image;
        if (!read_bytes(image_path, image)) {
            std::cerr << image_path << ": cannot read\n";
            return 1;
        }
        if (image.size() != kFirmwareImageSize) {
            std::cerr << image_path << ": " << image.size() << " bytes, want exactly " << kFirmwareImageSize
                      << '\n';
            return 1;
        }
        std::vector<uint16_t> t16;
        std::vector<uint32_t> t32;
        if (!tables_path.empty() && !read_tables(tables_path, t16, t32)) return 1;
        std::vector<uint64_t> c16, c32;
        for (std::size_t n = 0; n < kFirmwareBlockCount; ++n) {
            const uint8_t* block = image.data() + n * kFirmwareBlockSize;
            const uint16_t own16 = orvane::crc16_xmodem(block, kFirmwareBlockSize);
            const uint32_t own32 = orvane::crc32(block, uint32_t(kFirmwareBlockSize));
            // Given tables win: the device decides what it reports. A difference is
            // worth a line, since such an update fails at that KiB.
            if (!t16.empty() && (t16[n] != own16 || t32[n] != own32))
                std::cerr << tables_path << ": warning: KiB " << n
                          << " differs from the image's own CRC-16/CRC-32\n";
            c16.push_back(t16.empty() ? own16 : t16[n]);
            c32.push_back(t32.empty() ? own32 : t32[n]);
        }
        std::vector<uint64_t> bytes(image.begin(), image.end());
        out << "namespace {\n\n";
        put_array(out, "const uint8_t image[kFirmwareImageSize]", bytes, 16, 2);
        put_array(out, "const uint16_t crc16_table[kFirmwareBlockCount]", c16, 8, 4);
        put_array(out, "const uint32_t crc32_table[kFirmwareBlockCount]", c32, 6, 8);
        out << "\n}  // namespace\n\nextern const FirmwareData " << symbol << ";\n"
            << "const FirmwareData " << symbol << " = {image, crc16_table, crc32_table};\n";
    }
    out << "\n}  // namespace orvane\n";

    std::ofstream f(out_path, std::ios::binary);
    f << out.str();
    if (!f) {
        std::cerr << out_path << ": cannot write\n";
        return 1;
    }
    return 0;
}
