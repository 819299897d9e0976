// Flash: a ROM file to a rewritable cartridge.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>

#include "operations/slot_types.h"

class FlashThread : public QThread {
    Q_OBJECT
public:
    FlashThread();
    ~FlashThread() override;

    std::atomic<int> cancel{0};
    QString file_name;
    int verify = 0;
    orvane::ChunkInitFn init = nullptr;
    orvane::BlockFn read = nullptr;
    orvane::FlashOpFn flash = nullptr;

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
