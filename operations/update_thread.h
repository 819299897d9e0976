// Update: the device firmware through its boot loader.
#pragma once

#include <QThread>
#include <atomic>

#include "operations/slot_types.h"

class UpdateThread : public QThread {
    Q_OBJECT
public:
    UpdateThread();
    ~UpdateThread() override;

    // Cleared at the start of a run and never read: an update always runs to its end.
    std::atomic<int> cancel{0};
    orvane::UpdatePrepareFn prepare = nullptr;
    orvane::UpdateStepFn step = nullptr;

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
