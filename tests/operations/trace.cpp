#include "trace.h"

#include <QFile>
#include <cstdio>
#include <cstring>

namespace optest {

std::vector<std::string> trace;
FakeCart fake;

void note(const std::string& line) { trace.push_back(line); }

// A CRC of the test's own, so the worker's figure is checked, not echoed.
std::string hex_crc32(const std::vector<uint8_t>& data) {
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        reg ^= b;
        for (int i = 0; i < 8; ++i) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    reg = data.empty() ? 0 : ~reg;
    char text[16];
    std::snprintf(text, sizeof text, "%X", reg);
    return text;
}

std::string reason_line(int code) { return "err:" + QString::fromLocal8Bit(std::strerror(code)).toStdString(); }

void reset_fake() {
    fake = FakeCart{};
    trace.clear();
}

int32_t fake_init() {
    note("init");
    return fake.chunk;
}
int32_t fake_init_zero() {
    note("init");
    return 0;
}

namespace {
int32_t block_result(uint32_t address) {
    const int index = fake.calls++;
    if (fake.during) fake.during(index);
    return fake.result ? fake.result(index, address) : 1;
}
}  // namespace

int32_t fake_read(uint32_t address, uint8_t* buffer, int32_t length) {
    if (length == 1024 && fake.probe_first) {  // the Flash erase probe
        note(call("probe", address, length));
        std::memset(buffer, 0x00, 1024);
        buffer[0] = fake.probe_first(fake.probes++);
        return 1;
    }
    note(call("read", address, length));
    for (int32_t i = 0; i < length; ++i)
        buffer[i] = address + i < fake.bytes.size() ? fake.bytes[address + i] : 0;
    return block_result(address);
}

int32_t fake_write(uint32_t address, uint8_t* buffer, int32_t length) {
    note(call("write", address, length));
    if (fake.bytes.size() < address + static_cast<std::size_t>(length)) fake.bytes.resize(address + length);
    std::memcpy(fake.bytes.data() + address, buffer, static_cast<std::size_t>(length));
    return block_result(address);
}

int32_t fake_flash(uint32_t address, uint8_t* data, int32_t length) {
    if (data == nullptr && address == 0 && length == 0) {
        note("flash_size");
        return fake.flash_size;
    }
    if (data == nullptr) {
        note(call("erase", address, length));
        return fake.erase_result ? fake.erase_result(address) : 1;
    }
    note(call("flash", address, length));
    if (fake.bytes.size() < address + static_cast<std::size_t>(length)) fake.bytes.resize(address + length);
    std::memcpy(fake.bytes.data() + address, data, static_cast<std::size_t>(length));
    return block_result(address);
}

int32_t fake_prepare() {
    note("prepare");
    return fake.image_size;
}

int32_t fake_step(int32_t offset, void* unused, int32_t kind) {
    note(call(unused == nullptr ? "step" : "step-with-pointer", offset, kind));
    return fake.step_result ? fake.step_result(offset, kind) : 1;
}

int fake_wait(int ms) {
    note("wait(" + std::to_string(ms) + ")");
    return ms;
}

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::vector<uint8_t> read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return std::vector<uint8_t>(a.begin(), a.end());
}

void write_all(const QString& path, const std::vector<uint8_t>& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
}

}  // namespace optest
