// The end-to-end harness: a simulated device mounted through orvane-simfs, and the
// real orvane-client run against it with the step driver preloaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// Why the scenarios cannot run here (no /dev/fuse, mounting refused); empty when they can.
extern std::string skip_reason;

// A scratch directory, removed with everything in it when this goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// orvane-simfs running as a child on `mountpoint` (created by start()).
class SimMount {
public:
    ~SimMount();
    // Starts the tool and waits up to 5 s for the mount. false with `why` set:
    // `skip` tells whether the machine refused the mount (skip) or the tool failed.
    bool start(const std::string& mountpoint, const std::vector<std::string>& options,
               const std::string& stderr_file, std::string& why, bool& skip);
    // fusermount3 -u, then waits for the tool; true when it ended with 0.
    bool stop();

private:
    std::string mountpoint_;
    int pid_ = -1;
};

struct ClientRun {
    bool finished = false;  // ended by itself within the time-out
    int exit_code = -1;     // its exit status, or -1 when it died by a signal
    std::string output;     // its stdout and stderr
    std::string log;        // the driver's report: "<colour>\t<line>" ..., "[panel]", ...
};

// Runs the program `client` offscreen in `work_dir`, with ORVANE_DRIVES = `drive` and
// the steps (one per line) for the driver; killed after `timeout_s`.
ClientRun run_client(const std::string& client, const std::string& work_dir, const std::string& drive,
                     const std::vector<std::string>& steps, int timeout_s);

// Console lines of a driver report, colour and text, up to "[panel]".
struct Line {
    std::string colour;
    std::string text;
    bool operator==(const Line& o) const { return colour == o.colour && text == o.text; }
};
std::vector<Line> console_lines(const std::string& report);
// The "combo\t..." and "check\t..." lines after "[panel]".
std::vector<std::string> panel_lines(const std::string& report);

// True when `want` occurs in `lines` as a run of consecutive lines.
bool contains_run(const std::vector<Line>& lines, const std::vector<Line>& want);

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool read_bytes(const std::string& path, std::vector<uint8_t>& bytes);

// Plain CRC-32 (reflected, 0xEDB88320), computed bit by bit.
uint32_t crc32(const uint8_t* data, std::size_t length);

// A ROM image of `size` bytes: pseudo-random contents from `seed`, with an MD header
// (title, ROM start 0, ROM end size - 1, the checksum field).
std::vector<uint8_t> make_md_rom(std::size_t size, uint32_t seed, const std::string& title,
                                 uint16_t header_checksum);
// An iNES image: the header with PRG in 16 KiB and CHR in 8 KiB banks and byte 6 as
// given (mapper 0 otherwise), then PRG and CHR.
std::vector<uint8_t> make_ines(const std::vector<uint8_t>& prg, const std::vector<uint8_t>& chr, uint8_t byte6);
// `size` bytes that differ from one seed to the next.
std::vector<uint8_t> filled(std::size_t size, uint8_t seed);
// Changes the last 4 bytes of the first `length` bytes so that their CRC-32 is `want`.
void force_crc32(std::vector<uint8_t>& data, std::size_t length, uint32_t want);

}  // namespace e2e
