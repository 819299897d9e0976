// The worker of the NES jobs: dump the cartridge to an iNES file (job 0), flash an iNES
// file (1), read the cartridge RAM to a file (2) and write a file to it (3). The window
// fills its fields from the NES panel and the selected row, then starts it; a job lends
// the job buffer and the cursors to the mapper script, whose natives move the data.
//
// iNES header as the dump writes it and the flash reads it: "NES" 0x1A, PRG in 16 KiB
// banks, CHR in 8 KiB banks, byte 6 = mapper bits 3-0 << 4 | battery << 1 | mirroring,
// byte 7 = mapper bits 7-4 << 4, then eight zeros. No trainer.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "operations/slot_types.h"

namespace orvane::detail {
struct PathBuffer;
}

class ThreadNES : public QThread {
    Q_OBJECT
public:
    ThreadNES();
    ~ThreadNES() override;

    std::atomic<int32_t> cancel{0};
    QString file_name;    // the iNES file (jobs 0, 1) or the save file (jobs 2, 3)
    QString script_name;  // the panel's script, under the mapper directory (jobs 0, 2, 3)
    int32_t prg_size = 0;  // bytes; the flash job takes them from the file's header
    int32_t chr_size = 0;  // bytes, 0 = no CHR ROM; likewise
    int32_t mapper_number = 0;
    int32_t ram_size = 0;  // bytes, 0 = none
    int32_t job = 0;       // 0 dump, 1 flash, 2 read SRAM, 3 write SRAM; the read-back sets 2
    int32_t verify = 0;    // non-zero: the SRAM write reads back
    int32_t synphi2 = 0;   // its low byte is the write mode of dumps and SRAM reads
    orvane::ChunkInitFn init = nullptr;  // the row's slots; no NES job calls them
    orvane::BlockFn read = nullptr;
    uint8_t* job_buffer = nullptr;  // set only while a job runs
    int32_t cpu_cursor = 0;         // offset of the next CPU-side bytes (PRG or RAM image)
    int32_t ppu_cursor = 0;         // offset of the next CHR bytes
    int32_t total = 0;              // bytes of job_buffer in use, the progress maximum
    uint32_t crc = 0;               // CRC-32 of the 8 KiB at CPU 0xE000, for the script
    char16_t script_path[256] = {};

signals:
    void msg(QString text);
    void ok(QString text);
    void err(QString text);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();

public:
    // Public so that tests can run it on their own thread; the window uses start().
    void run() override;

private:
    bool dump_job();
    bool flash_job();
    bool read_sram_job();
    bool write_sram_job();

    bool take_file_name(orvane::detail::PathBuffer& path);
    bool alloc_failed();
    bool set_script_path(const QString& name);
    QString script_path_text() const;
    bool show_script();
    bool run_reading_script();
    void crc_read();
    void write_ines_header();
    void file_error(const QString& line);
};
