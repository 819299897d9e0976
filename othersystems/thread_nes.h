// The worker of the NES jobs (dump, flash, read and write SRAM). The window fills its
// fields from the NES panel and the selected row, then starts it. The jobs themselves
// are still to come: until then a run answers that it is not supported.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "operations/slot_types.h"

class ThreadNES : public QThread {
    Q_OBJECT
public:
    ThreadNES();
    ~ThreadNES() override;

    std::atomic<int32_t> cancel{0};
    QString file_name;
    QString script_name;
    int32_t prg_size = 0;
    int32_t chr_size = 0;
    int32_t mapper_number = 0;
    int32_t ram_size = 0;
    int32_t job = 0;  // 0 dump, 1 flash, 2 read SRAM, 3 write SRAM
    int32_t verify = 0;
    int32_t synphi2 = 0;
    orvane::ChunkInitFn init = nullptr;
    orvane::BlockFn read = nullptr;
    uint8_t* job_buffer = nullptr;
    int32_t cpu_cursor = 0;
    int32_t ppu_cursor = 0;
    int32_t total = 0;
    uint32_t crc = 0;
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
    void run() override;
};
