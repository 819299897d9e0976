// What every worker class shows the window: its signals and slot in meta-object order, and
// which of its lines pass through the translation hook (with the class as context).
#include <QCoreApplication>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTranslator>
#include <functional>
#include <gtest/gtest.h>
#include <set>

#include "device/device_state.h"
#include "operations/dump_thread.h"
#include "operations/flash_thread.h"
#include "operations/read_thread.h"
#include "operations/sram_thread.h"
#include "operations/update_thread.h"
#include "operations/wait_ms.h"
#include "trace.h"

using namespace optest;

namespace {

template <class Worker>
std::vector<std::string> own_methods() {
    const QMetaObject& mo = Worker::staticMetaObject;
    std::vector<std::string> out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        std::string line = m.methodType() == QMetaMethod::Signal ? "signal " : "slot ";
        if (m.access() != QMetaMethod::Public) line += "non-public ";
        line += m.methodSignature().toStdString();
        for (const QByteArray& name : m.parameterNames()) line += " " + name.toStdString();
        out.push_back(line);
    }
    return out;
}

TEST(WorkerContract, SignalsThenCanceledInMetaObjectOrder) {
    const std::vector<std::string> expected{
        "signal msg(QString) text", "signal ok(QString) text",         "signal err(QString) text",
        "signal set_progress(int,int) ile max", "signal error(int) err", "slot canceled()"};
    EXPECT_EQ(own_methods<DumpThread>(), expected);
    EXPECT_EQ(own_methods<ReadThread>(), expected);
    EXPECT_EQ(own_methods<FlashThread>(), expected);
    EXPECT_EQ(own_methods<SRAMThread>(), expected);
    EXPECT_EQ(own_methods<UpdateThread>(), expected);
    EXPECT_EQ(DumpThread::staticMetaObject.superClass(), &QThread::staticMetaObject);
    EXPECT_EQ(UpdateThread::staticMetaObject.superClass(), &QThread::staticMetaObject);
}

// A fresh worker, its signals recorded, filled by `fill` and run on this thread.
template <class Worker, class Fill>
void run_fresh(const Fill& fill) {
    Worker w;
    record_signals(&w);
    fill(w);
    w.run();
}

// A chunk below 0 from init is as unusable as 0: a loop stepping by it would never end.
TEST(WorkerContract, NegativeChunkIsADeviceInitError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("image.bin");
    write_all(file, pattern(0x1000, 1));
    const auto reading = [&](auto& w) {
        w.file_name = file;
        w.size = 0x1000;
        w.init = fake_init;
        w.read = fake_read;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> runs{
        {"dump", [&] { run_fresh<DumpThread>(reading); }},
        {"save read", [&] { run_fresh<ReadThread>(reading); }},
        {"save write", [&] {
             run_fresh<SRAMThread>([&](SRAMThread& w) {
                 reading(w);
                 w.verify = 1;
                 w.write = fake_write;
             });
         }},
        {"flash", [&] {
             run_fresh<FlashThread>([&](FlashThread& w) {
                 w.file_name = file;
                 w.verify = 1;
                 w.init = fake_init;
                 w.read = fake_read;
                 w.flash = fake_flash;
             });
         }},
    };
    for (const auto& [what, run] : runs) {
        SCOPED_TRACE(what);
        reset_fake();
        fake.chunk = -2048;
        fake.flash_size = 0x40000;
        run();
        EXPECT_EQ(trace, (std::vector<std::string>{"init", "err:Device init error.", progress(1, 1), "error(0)"}));
    }
}

// Marks each text it is asked for with the context; a disambiguation or a count shows too.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        QString mark = QStringLiteral("[") + QLatin1String(context);
        if (disambiguation != nullptr) mark += QStringLiteral("|") + QLatin1String(disambiguation);
        if (n != -1) mark += QStringLiteral("#") + QString::number(n);
        return mark + QStringLiteral("]") + QString::fromUtf8(source);
    }
};

class Translation : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake();
        orvane::reset_device_state();
        orvane::testing::set_wait_hook(fake_wait);
        QCoreApplication::installTranslator(&marker);
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("image.bin");
    }
    void TearDown() override {
        QCoreApplication::removeTranslator(&marker);
        orvane::testing::set_wait_hook(nullptr);
        orvane::reset_device_state();
    }
    // Runs each arrangement on a fresh fake, then checks every log line of all of them:
    // the texts in `translated` come marked with the class context, nothing else is marked,
    // and each of `translated` was seen.
    template <class Worker>
    void check(const char* context, const std::set<std::string>& translated,
               const std::vector<std::function<void(Worker&)>>& runs) {
        Worker worker;
        record_signals(&worker);
        std::vector<std::string> lines;
        for (const auto& run : runs) {
            reset_fake();
            run(worker);
            lines.insert(lines.end(), trace.begin(), trace.end());
        }
        const std::string mark = std::string("[") + context + "]";
        std::set<std::string> seen;
        for (const std::string& line : lines) {
            const auto colon = line.find(':');
            const std::string kind = line.substr(0, colon);
            if (kind != "msg" && kind != "ok" && kind != "err") continue;
            const std::string text = line.substr(colon + 1);
            if (text.rfind(mark, 0) == 0) {
                const std::string source = text.substr(mark.size());
                EXPECT_EQ(translated.count(source), 1u) << "translated, but should not be: " << line;
                seen.insert(source);
            } else {
                EXPECT_NE(text.front(), '[') << "translated with another context: " << line;
                EXPECT_EQ(translated.count(text), 0u) << "not translated: " << line;
            }
        }
        EXPECT_EQ(seen, translated);
    }

    MarkingTranslator marker;
    QTemporaryDir dir;
    QString file;
};

TEST_F(Translation, DumpAndSaveRead) {
    const auto dump = [this](int size, orvane::ChunkInitFn init, orvane::BlockFn read, QString name = {}) {
        return [this, size, init, read, name](DumpThread& w) {
            w.file_name = name.isEmpty() ? file : name;
            w.size = size;
            w.init = init;
            w.read = read;
            w.run();
        };
    };
    check<DumpThread>("DumpThread",
                      {"Not support now.", "Error rom size.", "Device init error.", "client init error.",
                       "Dump finished."},
                      {dump(0x10000, fake_init, nullptr), dump(0, fake_init, fake_read),
                       dump(0x10000, fake_init_zero, fake_read), dump(-1, fake_init, fake_read),
                       dump(0x20000, fake_init, fake_read),
                       [&](DumpThread& w) {
                           fake.result = [](int, uint32_t) { return 0; };
                           dump(0x20000, fake_init, fake_read)(w);
                       },
                       dump(0x20000, fake_init, fake_read, dir.filePath("no-folder/image.bin"))});

    const auto save = [this](int size, orvane::ChunkInitFn init, orvane::BlockFn read) {
        return [this, size, init, read](ReadThread& w) {
            fake.chunk = 2048;
            w.file_name = file;
            w.size = size;
            w.init = init;
            w.read = read;
            w.run();
        };
    };
    check<ReadThread>("ReadThread",
                      {"Not support now.", "Device init error.", "Read finished.",
                       "Unknown save size: choose the RAM type and size first."},
                      {save(0x800, nullptr, fake_read), save(0x800, fake_init_zero, fake_read),
                       save(-1, fake_init, fake_read), save(0x1000, fake_init, fake_read),
                       save(0, fake_init, fake_read)});
}

TEST_F(Translation, Flash) {
    // `tweak` changes the filled fields just before the run.
    const auto flash = [this](int32_t flash_size, uint32_t file_length, int verify,
                              std::function<void(FlashThread&)> tweak = {}) {
        return [this, flash_size, file_length, verify, tweak](FlashThread& w) {
            fake.chunk = 0x10000;
            fake.flash_size = flash_size;
            if (!fake.probe_first) fake.probe_first = [](int) { return uint8_t{0xFF}; };
            write_all(file, pattern(file_length, 4));
            w.file_name = file;
            w.verify = verify;
            w.init = fake_init;
            w.read = fake_read;
            w.flash = fake_flash;
            if (tweak) tweak(w);
            w.run();
        };
    };
    check<FlashThread>(
        "FlashThread",
        {"Not support now.", "Device init error.", "Check flash cartridge error.", "Erase error.",
         "Erase flash cartridge error.", "Flash finished.", "Check writen....", "Check failure.", "Check success."},
        {flash(0x40000, 0x20000, 0), flash(0x40000, 0x20000, 0, [](FlashThread& w) { w.flash = nullptr; }),
         flash(0x40000, 0x20000, 0, [](FlashThread& w) { w.init = fake_init_zero; }), flash(0, 0x20000, 0), flash(0x40000, 0x20000, 1),
         [&](FlashThread& w) {
             fake.probe_first = [](int) { return uint8_t{0x00}; };
             flash(0x40000, 0x20000, 0)(w);
         },
         [&](FlashThread& w) {
             fake.erase_result = [](uint32_t) { return 0; };
             flash(0x2000000, 0x100000, 0)(w);
         },
         [&](FlashThread& w) {
             fake.result = [](int index, uint32_t) { return index == 0 ? 0 : 1; };
             flash(0x40000, 0x20000, 0)(w);
         },
         [&](FlashThread& w) {
             fake.during = [](int index) {
                 if (index == 0) fake.bytes[3] ^= 1;
             };
             flash(0x40000, 0x20000, 1)(w);
         },
         flash(0x40000, 0x20000, 0, [this](FlashThread& w) { w.file_name = dir.filePath("none.bin"); })});
}

TEST_F(Translation, SaveWrite) {
    const auto write = [this](int size, int verify, std::size_t file_length,
                              std::function<void(SRAMThread&)> tweak = {}) {
        return [this, size, verify, file_length, tweak](SRAMThread& w) {
            fake.chunk = 2048;
            write_all(file, pattern(file_length, 5));
            w.file_name = file;
            w.size = size;
            w.verify = verify;
            w.init = fake_init;
            w.read = fake_read;
            w.write = fake_write;
            if (tweak) tweak(w);
            w.run();
        };
    };
    check<SRAMThread>("SRAMThread",
                      {"Not support now.", "Device init error.", "Write finished.", "Check writen....",
                       "Check failure.", "Check success.", "Unknown save size: choose the RAM type and size first."},
                      {write(0x800, 0, 0x800), write(0x800, 0, 0x800, [](SRAMThread& w) { w.write = nullptr; }),
                       write(0x800, 0, 0x800, [](SRAMThread& w) { w.init = fake_init_zero; }), write(-1, 0, 0x800), write(0x1000, 1, 0x1000), write(0x1000, 0, 100),
                       [&](SRAMThread& w) {
                           fake.during = [](int index) {
                               if (index == 0) fake.bytes[3] ^= 1;
                           };
                           write(0x1000, 1, 0x1000)(w);
                       },
                       [&](SRAMThread& w) {
                           fake.result = [](int, uint32_t) { return 0; };
                           write(0x1000, 0, 0x1000)(w);
                       }});
}

TEST_F(Translation, Update) {
    const auto update = [](int32_t image_size, std::function<int32_t(int32_t, int32_t)> step,
                           orvane::UpdateStepFn step_fn = fake_step) {
        return [image_size, step, step_fn](UpdateThread& w) {
            fake.image_size = image_size;
            fake.step_result = step;
            w.prepare = fake_prepare;
            w.step = step_fn;
            w.run();
        };
    };
    check<UpdateThread>(
        "UpdateThread",
        {"Not support now.", "No firmware to update or not need update.", "Failed to enter boot mode.",
         "Please try again.", "Erase failed.", "Update failed."},
        {update(0x800, nullptr), update(0x800, nullptr, nullptr), update(0, nullptr), update(0x800, [](int32_t, int32_t kind) { return kind == 0 ? 0 : 1; }),
         update(0x800, [](int32_t, int32_t kind) { return kind == 1 ? 0 : 1; }),
         update(0x800, [](int32_t, int32_t kind) { return kind == 1024 ? 0 : 1; })});
}

}  // namespace
