// One ordered record of everything a worker run does: its signals, the slot functions it
// calls and its waits, as short strings, so a test compares whole sequences.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace optest {

extern std::vector<std::string> trace;

void note(const std::string& line);
std::string hex_crc32(const std::vector<uint8_t>& data);  // upper-case, no leading zeros
// The red line that gives the system's reason for an error code.
std::string reason_line(int code);

// Records the five signals of a worker, called directly on the emitting thread.
template <class Worker>
void record_signals(Worker* w) {
    QObject::connect(w, &Worker::msg, [](const QString& t) { note("msg:" + t.toStdString()); });
    QObject::connect(w, &Worker::ok, [](const QString& t) { note("ok:" + t.toStdString()); });
    QObject::connect(w, &Worker::err, [](const QString& t) { note("err:" + t.toStdString()); });
    QObject::connect(w, &Worker::set_progress,
                     [](int a, int b) { note("progress(" + std::to_string(a) + "," + std::to_string(b) + ")"); });
    QObject::connect(w, &Worker::error, [](int e) { note("error(" + std::to_string(e) + ")"); });
}

inline std::string progress(int64_t a, int64_t b) {
    return "progress(" + std::to_string(a) + "," + std::to_string(b) + ")";
}
inline std::string call(const char* name, int64_t a, int64_t b) {
    return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

// The fake cartridge behind every fake slot function. Reset before each test.
struct FakeCart {
    int32_t chunk = 0x10000;
    std::vector<uint8_t> bytes;      // what reads deliver; writes land here
    int calls = 0;                   // block calls so far (read, write and flash writes)
    // Result of a block call, by its number from 0 (default: 1).
    std::function<int32_t(int index, uint32_t address)> result;
    // Runs inside a block call, after its bytes moved (e.g. a click on Cancel).
    std::function<void(int index)> during;
    // Flash: the size the query gives, the erase answers, the probe's first byte per read.
    int32_t flash_size = 0;
    std::function<int32_t(uint32_t offset)> erase_result;
    std::function<uint8_t(int probe)> probe_first;
    int probes = 0;
    // Update.
    int32_t image_size = 0x8800;
    std::function<int32_t(int32_t offset, int32_t kind)> step_result;
};
extern FakeCart fake;
void reset_fake();

int32_t fake_init();
int32_t fake_init_zero();
int32_t fake_read(uint32_t address, uint8_t* buffer, int32_t length);
int32_t fake_write(uint32_t address, uint8_t* buffer, int32_t length);
int32_t fake_flash(uint32_t address, uint8_t* data, int32_t length);
int32_t fake_prepare();
int32_t fake_step(int32_t offset, void* unused, int32_t kind);
// Records each wait and returns at once (installed as the test-only wait hook).
int fake_wait(int ms);

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed);
std::vector<uint8_t> read_all(const QString& path);
void write_all(const QString& path, const std::vector<uint8_t>& data);

}  // namespace optest
