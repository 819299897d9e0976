#include "operations/update_thread.h"

#include "device/device_state.h"
#include "operations/wait_ms.h"
#include "operations/worker_run.h"

using namespace orvane::detail;

UpdateThread::UpdateThread() = default;
UpdateThread::~UpdateThread() = default;

void UpdateThread::canceled() { cancel = 1; }

namespace {
// The update's failures: the cause, then the advice, then the failure ending.
void fail_retry(UpdateThread* w, const QString& cause) {
    emit w->err(cause);
    fail(w, UpdateThread::tr("Please try again."));
}
}  // namespace

void UpdateThread::run() {
    cancel = 0;  // never read again: a half-written firmware must not be left behind
    if (prepare == nullptr || step == nullptr) return fail(this, tr("Not support now."));
    // As the window's device open left it, before prepare asks for a reboot.
    const bool was_in_boot = orvane::device_state.device_in_boot != 0;

    const int32_t image_size = prepare();
    if (image_size == 0) {
        emit msg(tr("No firmware to update or not need update."));
        return succeed(this);
    }
    emit msg(QStringLiteral("Firmware size: ") + QString::number(image_size));
    emit ok(QStringLiteral("Start update firmware."));

    if (!was_in_boot) {
        emit set_progress(0, 1);
        emit msg(QStringLiteral("Reboot device to bootloader mode..."));
        for (int v = 1; v <= 19; v += 2) {
            orvane::wait_ms(1000);
            emit set_progress(v, 20);
        }
        emit set_progress(1, 1);
        if (step(0, nullptr, 0) == 0) return fail_retry(this, tr("Failed to enter boot mode."));
        emit msg(QStringLiteral("Successfully entered boot mode."));
    }
    if (step(0, nullptr, 0) == 0) return fail_retry(this, tr("Failed to enter boot mode."));

    const int32_t blocks = image_size / 1024;
    emit ok(QStringLiteral("Erasing..."));
    emit set_progress(0, 1);
    for (int32_t offset = 0; offset < image_size; offset += 1024) {
        if (step(offset, nullptr, 1) == 0) return fail_retry(this, tr("Erase failed."));
        emit msg(QStringLiteral("Erase ") + QString::number(offset / 1024));
        emit set_progress(offset / 1024, blocks);
    }
    emit set_progress(1, 1);
    emit msg(QStringLiteral("Successfully erased."));

    emit ok(QStringLiteral("Updating..."));
    emit set_progress(0, 1);
    for (int32_t offset = 0; offset < image_size; offset += 1024) {
        if (step(offset, nullptr, 1024) == 0) return fail_retry(this, tr("Update failed."));
        emit msg(QStringLiteral("Update ") + QString::number(offset / 1024));
        emit set_progress(offset / 1024, blocks);
    }
    emit set_progress(1, 1);
    emit msg(QStringLiteral("Successfully updated."));

    step(0, nullptr, 2);  // the device leaves the boot loader; nothing more to learn from it
    succeed(this);
}
