// A NES job ready for its mapper script, against the simulated NES cartridge: a ThreadNES
// filled as the jobs fill it before they call run_script, every line and progress step it
// emits in order, and the one-second waits of the erase polls counted instead of spun.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nes_fixture.h"
#include "operations/wait_ms.h"
#include "othersystems/script_host.h"
#include "othersystems/thread_nes.h"

namespace nestest {

// The fixture mapper scripts of this folder.
inline std::string fixture_script(const std::string& name) { return std::string(NES_SCRIPT_DIR) + "/" + name; }

class ScriptJob : public NesFixture {
protected:
    void SetUp() override {
        NesFixture::SetUp();
        current_ = this;
        orvane::testing::set_wait_hook(count_wait);
        QObject::connect(&job, &ThreadNES::msg, [this](const QString& s) { on_line("msg " + s.toStdString()); });
        QObject::connect(&job, &ThreadNES::err, [this](const QString& s) { on_line("err " + s.toStdString()); });
        QObject::connect(&job, &ThreadNES::set_progress, [this](int ile, int max) { progress.emplace_back(ile, max); });
    }
    void TearDown() override {
        orvane::testing::set_wait_hook(nullptr);
        current_ = nullptr;
        NesFixture::TearDown();
    }

    // The job's fields as the NES jobs set them before the script runs: the cursors, `total`
    // and a buffer of `total` bytes (followed by guard bytes nothing may touch).
    void prepare(int32_t job_number, const std::string& script, int32_t prg_size, int32_t chr_size,
                 int32_t ram_size = 0) {
        job.job = job_number;
        job.cancel = 0;
        job.prg_size = prg_size;
        job.chr_size = chr_size;
        job.ram_size = ram_size;
        job.cpu_cursor = 16;
        const bool image = job_number == 0 || job_number == 1;
        job.ppu_cursor = image ? 16 + prg_size : 0;
        job.total = image ? 16 + prg_size + chr_size : 16 + ram_size;
        buffer.assign(std::size_t(job.total) + kGuard, 0xEE);
        job.job_buffer = buffer.data();
        set_script_path(script);
        lines.clear();
        progress.clear();
        waits = 0;
    }
    void set_script_path(const std::string& path) {
        const std::u16string wide = QString::fromStdString(path).toStdU16String();
        std::fill(std::begin(job.script_path), std::end(job.script_path), u'\0');
        std::copy_n(wide.begin(), std::min<std::size_t>(wide.size(), 255), job.script_path);
    }
    // A script of the test's own, as a file in a scratch directory.
    std::string script_file(const std::string& text, const std::string& name = "test.nut") {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    bool run() { return orvane::run_script(&job); }

    // The image part of the buffer, and whether the guard bytes after `total` are untouched.
    Bytes image(std::size_t from, std::size_t n) const { return slice(buffer, from, n); }
    bool guard_intact() const {
        for (std::size_t i = std::size_t(job.total); i < buffer.size(); ++i)
            if (buffer[i] != 0xEE) return false;
        return true;
    }
    // Red lines that hold `text`.
    bool has_err(const std::string& text) const {
        for (const auto& l : lines)
            if (l.rfind("err ", 0) == 0 && l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> white_lines() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("msg ", 0) == 0) out.push_back(l.substr(4));
        return out;
    }
    // Flash as the board leaves the factory: erased.
    void insert_blank_cartridge(std::size_t prg_size = 0x8000, std::size_t chr_size = 0x2000) {
        cart = std::make_shared<sim::NesCartridge>(Bytes(prg_size, 0xFF), Bytes(chr_size, 0xFF), 0x2000);
        dev->insert(cart);
    }

    static constexpr std::size_t kGuard = 64;

    ThreadNES job;
    Bytes buffer;
    std::vector<std::string> lines;  // "msg <text>" / "err <text>", in the order emitted
    std::vector<std::pair<int, int>> progress;
    int waits = 0;
    // Runs at every one-second wait, with the number of waits so far; by default an erase
    // poll that never ends is cancelled after many polls, so a broken test fails, not hangs.
    std::function<void(int)> on_wait = [this](int n) {
        if (n >= 50) job.cancel = 1;
    };
    // Runs at every line, after it was recorded.
    std::function<void(const std::string&)> on_line_hook;

private:
    void on_line(const std::string& line) {
        lines.push_back(line);
        if (on_line_hook) on_line_hook(line);
    }
    static int count_wait(int ms) {
        ++current_->waits;
        if (current_->on_wait) current_->on_wait(current_->waits);
        return ms;
    }

    static inline ScriptJob* current_ = nullptr;
    QTemporaryDir dir_;
};

}  // namespace nestest
