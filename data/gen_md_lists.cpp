// Build tool: checks the MD game-list tables and turns them into constant arrays.
//
//   gen_md_lists <md_rom_list.tsv> <md_detail_list.tsv> <output.cpp>
//
// Every fault is reported as "file:line: what" and fails the build; the output is only
// written when both tables are sound, so a bad edit never reaches the program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/md_lists.h"

namespace {

struct Reporter {
    std::string file;
    int errors = 0;
    void fail(int line, const std::string& what) {
        std::cerr << file << ':' << line << ": " << what << '\n';
        ++errors;
    }
};

struct Line {
    int number;
    std::vector<std::string> fields;
};

// The data lines of a table, split at TABs; comments and empty lines dropped.
bool read_table(const std::string& path, std::vector<Line>& out, Reporter& rep) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << path << ": cannot open\n";
        ++rep.errors;
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        Line line{number, {}};
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = text.find('\t', start);
            line.fields.push_back(text.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        out.push_back(std::move(line));
    }
    return true;
}

// "0x" hex or decimal, at most `max`.
bool parse_number(const std::string& s, uint64_t max, uint64_t& value) {
    int base = 10;
    std::size_t i = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * base + d;
        if (v > max) return false;
    }
    value = v;
    return true;
}

// Strict UTF-8 to code points: no overlong forms, no surrogates, nothing past U+10FFFF.
bool decode_utf8(const std::string& s, std::vector<char32_t>& out) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = s[i];
        int extra;
        char32_t cp;
        if (b < 0x80) { cp = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
        else return false;
        if (i + extra >= s.size()) return false;  // sequence cut off at the end
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = s[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += extra + 1;
    }
    return true;
}

std::size_t utf16_units(const std::vector<char32_t>& text) {
    std::size_t n = 0;
    for (char32_t cp : text) n += cp > 0xFFFF ? 2 : 1;
    return n;
}

// A u"" literal: printable ASCII as it is, everything else as a universal character name.
// '?' is escaped so that "??!" and the like never form a trigraph (a -Werror warning).
std::string literal(const std::vector<char32_t>& text) {
    std::string out = "u\"";
    for (char32_t cp : text) {
        char buf[16];
        if (cp == '"' || cp == '\\' || cp == '?') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp <= 0xFFFF) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
            out += buf;
        }
    }
    return out + "\"";
}

bool has_control(const std::vector<char32_t>& text) {
    for (char32_t cp : text)
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return true;
    return false;
}

// Checks a text field; on success `out` holds its code points.
bool text_field(Reporter& rep, int line, const char* name, const std::string& raw,
                std::size_t max_units, std::vector<char32_t>& out) {
    out.clear();
    if (!decode_utf8(raw, out)) {
        rep.fail(line, std::string(name) + " is not valid UTF-8");
        return false;
    }
    bool good = true;
    if (out.empty()) {
        rep.fail(line, std::string(name) + " is empty");
        good = false;
    } else if (out.front() == ' ' || out.back() == ' ') {
        rep.fail(line, std::string(name) + " has leading or trailing blanks");
        good = false;
    }
    if (has_control(out)) {
        rep.fail(line, std::string(name) + " holds a control character");
        good = false;
    }
    if (utf16_units(out) > max_units) {
        rep.fail(line, std::string(name) + " is longer than " + std::to_string(max_units) +
                           " UTF-16 units");
        good = false;
    }
    return good;
}

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

bool number_field(Reporter& rep, int line, const char* name, const std::string& raw,
                  uint64_t max, uint64_t& value) {
    if (parse_number(raw, max, value)) return true;
    rep.fail(line, std::string(name) + " '" + raw + "' is not a number up to " + hex(max));
    return false;
}

std::string rom_rows(const std::vector<Line>& lines, Reporter& rep) {
    std::ostringstream out;
    std::map<uint64_t, int> keys;
    uint64_t previous_crc = 0;
    int previous_line = 0;
    for (const Line& l : lines) {
        if (l.fields.size() != 4) {
            rep.fail(l.number, "expected 4 TAB-separated fields (head_crc, image_key, rom_size, title), found " +
                                   std::to_string(l.fields.size()));
            continue;
        }
        uint64_t crc = 0, key = 0, size = 0;
        bool good = number_field(rep, l.number, "head_crc", l.fields[0], 0xFFFFFFFFu, crc);
        good &= number_field(rep, l.number, "image_key", l.fields[1], 0xFFFFFFFFu, key);
        good &= number_field(rep, l.number, "rom_size", l.fields[2], 0xFFFFFFFFu, size);
        std::vector<char32_t> title;
        if (text_field(rep, l.number, "title", l.fields[3], orvane::kMdTitleMaxUnits, title)) {
            for (char32_t cp : title) {
                if (cp >= 0x80) {
                    rep.fail(l.number, "title is not ASCII");
                    good = false;
                    break;
                }
            }
        } else {
            good = false;
        }
        if (!good) continue;
        if (previous_line != 0 && crc < previous_crc)
            rep.fail(l.number, "head_crc " + hex(crc) + " is below " + hex(previous_crc) +
                                   " of line " + std::to_string(previous_line) +
                                   ": the list must stay sorted by head_crc");
        previous_crc = crc;
        previous_line = l.number;
        const auto [it, inserted] = keys.emplace(key, l.number);
        if (!inserted)
            rep.fail(l.number, "image_key " + hex(key) + " already used on line " +
                                   std::to_string(it->second));
        out << "    {" << literal(title) << ", " << hex(size) << "u, " << hex(key) << "u, "
            << hex(crc) << "u},\n";
    }
    return out.str();
}

struct SaveType {
    const char* name;
    uint8_t code;
    std::vector<uint64_t> sizes;
};

const SaveType save_types[] = {
    {"NO", orvane::kMdSaveNo, {0}},
    {"SRAM", orvane::kMdSaveSram, {8192, 32768}},
    {"EEP", orvane::kMdSaveEep, {128}},
    {"FRAM", orvane::kMdSaveFram, {1024}},
    {"UNKNOW", orvane::kMdSaveUnknown, {0}},
};

std::string detail_rows(const std::vector<Line>& lines, Reporter& rep) {
    std::ostringstream out;
    std::map<uint64_t, int> keys;
    for (const Line& l : lines) {
        if (l.fields.size() != 6) {
            rep.fail(l.number, "expected 6 TAB-separated fields (image_key, rom_size, save_type, "
                               "save_bytes, product_id, jp_title), found " +
                                   std::to_string(l.fields.size()));
            continue;
        }
        uint64_t key = 0, size = 0, save_bytes = 0;
        bool good = number_field(rep, l.number, "image_key", l.fields[0], 0xFFFFFFFFu, key);
        good &= number_field(rep, l.number, "rom_size", l.fields[1], 0xFFFFFFFFu, size);
        const SaveType* type = nullptr;
        for (const SaveType& t : save_types)
            if (l.fields[2] == t.name) type = &t;
        if (!type) {
            rep.fail(l.number, "save_type '" + l.fields[2] + "' is none of NO, SRAM, EEP, FRAM, UNKNOW");
            good = false;
        }
        if (number_field(rep, l.number, "save_bytes", l.fields[3], 0xFFFFu, save_bytes) && type) {
            bool fits = false;
            for (uint64_t s : type->sizes) fits |= s == save_bytes;
            if (!fits) {
                rep.fail(l.number, "save_bytes " + std::to_string(save_bytes) + " does not fit save type " +
                                       type->name);
                good = false;
            }
        } else {
            good = false;
        }
        std::vector<char32_t> product, jp_title;
        if (text_field(rep, l.number, "product_id", l.fields[4], orvane::kMdProductIdMaxUnits, product)) {
            for (char32_t cp : product) {
                if (cp >= 0x80 && cp != 0xFF1F) {
                    rep.fail(l.number, "product_id holds a character other than ASCII and U+FF1F");
                    good = false;
                    break;
                }
            }
        } else {
            good = false;
        }
        good &= text_field(rep, l.number, "jp_title", l.fields[5], orvane::kMdJpTitleMaxUnits, jp_title);
        if (!good) continue;
        const auto [it, inserted] = keys.emplace(key, l.number);
        if (!inserted)
            rep.fail(l.number, "image_key " + hex(key) + " already used on line " +
                                   std::to_string(it->second));
        out << "    {" << literal(jp_title) << ", " << hex(key) << "u, " << hex(size) << "u, "
            << unsigned(type->code) << ", " << save_bytes << ", " << literal(product) << "},\n";
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: gen_md_lists <md_rom_list.tsv> <md_detail_list.tsv> <output.cpp>\n";
        return 2;
    }
    Reporter rom_rep{argv[1]}, detail_rep{argv[2]};
    std::vector<Line> rom_lines, detail_lines;
    read_table(argv[1], rom_lines, rom_rep);
    read_table(argv[2], detail_lines, detail_rep);
    const std::string roms = rom_rows(rom_lines, rom_rep);
    const std::string details = detail_rows(detail_lines, detail_rep);
    // An empty array cannot be defined, and an empty list is surely a broken file.
    if (rom_rep.errors == 0 && rom_lines.empty()) rom_rep.fail(0, "no rows");
    if (detail_rep.errors == 0 && detail_lines.empty()) detail_rep.fail(0, "no rows");
    if (rom_rep.errors + detail_rep.errors > 0) return 1;

    const std::string path = argv[3];
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "// Generated by gen_md_lists from md_rom_list.tsv and md_detail_list.tsv; do not edit.\n"
               "#include \"data/md_lists.h\"\n\n"
               "namespace orvane {\n\n"
               "const MdRomEntry md_rom_list[] = {\n"
            << roms
            << "};\n"
               "const std::size_t md_rom_list_size = sizeof(md_rom_list) / sizeof(md_rom_list[0]);\n\n"
               "const MdDetailEntry md_detail_list[] = {\n"
            << details
            << "};\n"
               "const std::size_t md_detail_list_size = sizeof(md_detail_list) / sizeof(md_detail_list[0]);\n\n"
               "}  // namespace orvane\n";
        out.close();
        if (!out) {
            std::cerr << temp << ": cannot write\n";
            return 1;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::cerr << path << ": cannot replace (errno " << errno << ")\n";
        return 1;
    }
    return 0;
}
