// SAVE Write: a save file to the cartridge save memory, optionally read back.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>

#include "operations/slot_types.h"

class SRAMThread : public QThread {
    Q_OBJECT
public:
    SRAMThread();
    ~SRAMThread() override;

    std::atomic<int> cancel{0};
    QString file_name;
    int size = 0;
    int verify = 0;
    orvane::ChunkInitFn init = nullptr;
    orvane::BlockFn read = nullptr;
    orvane::BlockFn write = nullptr;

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
};
