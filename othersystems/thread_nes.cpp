#include "othersystems/thread_nes.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "device/device_state.h"
#include "device/host_files.h"
#include "operations/worker_run.h"
#include "othersystems/mapper_dir.h"
#include "othersystems/nes_commands.h"
#include "othersystems/script_host.h"

using namespace orvane::detail;

namespace {

constexpr int32_t kHeaderBytes = 16;
// The 8 KiB the dump and SRAM-read jobs take a CRC of before the script.
constexpr uint32_t kCrcAddress = 0xE000;
constexpr int32_t kCrcBytes = 8192;
// A header and one 16 KiB PRG bank.
constexpr uint32_t kSmallestRomFile = 16400;
constexpr std::size_t kScriptPathUnits = 256;

// The job buffer for one job: lent to the natives through `job_buffer` and taken back on
// every return. Never smaller than `room`, so the 8 KiB CRC read fits a small image too.
class LentBuffer {
public:
    LentBuffer(uint8_t*& slot, int64_t bytes, int64_t room = 0)
        : slot_(slot), owned_(try_allocate(bytes < 0 ? bytes : std::max(bytes, room)))
    {
        slot_ = owned_.get();
    }
    ~LentBuffer() { slot_ = nullptr; }
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;
    explicit operator bool() const { return owned_ != nullptr; }

private:
    uint8_t*& slot_;
    RunBuffer owned_;
};

// `total` for sizes the panel gives; -1 for a negative size or more than an int32 holds,
// which no buffer is allocated for.
int64_t checked_total(int64_t first, int64_t second = 0)
{
    if (first < 0 || second < 0)
        return -1;
    const int64_t sum = kHeaderBytes + first + second;
    return sum > INT32_MAX ? -1 : sum;
}

// How many of the `size` bytes after `start` a cursor has passed.
int32_t done_bytes(int32_t cursor, int64_t start, int32_t size)
{
    return static_cast<int32_t>(std::clamp<int64_t>(cursor - start, 0, std::max(size, 0)));
}

}  // namespace

ThreadNES::ThreadNES() = default;
ThreadNES::~ThreadNES() = default;

void ThreadNES::canceled() { cancel = 1; }

void ThreadNES::run()
{
    cancel = 0;
    std::fill(std::begin(script_path), std::end(script_path), u'\0');
    if (!orvane::open_device())
        return fail(this, tr("Device init error."));
    orvane::nes_identify_firmware();

    bool done = false;
    switch (job) {
    case 0:
        emit ok(QStringLiteral("Start dump cartridge please wait..."));
        done = dump_job();
        break;
    case 2:
        emit ok(QStringLiteral("Start read sram please wait..."));
        done = read_sram_job();
        break;
    case 1:
        emit ok(QStringLiteral("Start flash cartridge please wait..."));
        done = flash_job();
        break;
    case 3:
        emit ok(QStringLiteral("Start write sram please wait..."));
        done = write_sram_job();
        break;
    default:
        emit msg(file_name);
        emit msg(QString::asprintf("MMC:%d,P:%d,C:%d", mapper_number, prg_size, chr_size));
        emit msg(verify != 0 ? QStringLiteral("Check afterwrite.") : QStringLiteral("Not Check afterwrite."));
        return succeed(this);
    }
    emit set_progress(1, 1);
    emit error(done ? 1 : 0);
}

// Job 0: the cartridge into an iNES image, then the file.
bool ThreadNES::dump_job()
{
    PathBuffer path;
    if (!take_file_name(path))
        return false;
    const int64_t size = checked_total(prg_size, chr_size);
    if (size < 0)
        return alloc_failed();
    cpu_cursor = kHeaderBytes;
    ppu_cursor = kHeaderBytes + prg_size;
    total = static_cast<int32_t>(size);
    LentBuffer buffer(job_buffer, size, kCrcBytes);
    if (!buffer)
        return alloc_failed();
    if (!run_reading_script())
        return false;

    write_ines_header();
    emit msg(QString::asprintf("PRG CRC: 0x%.8X", orvane::crc32(job_buffer + kHeaderBytes, uint32_t(prg_size))));
    if (chr_size != 0)
        emit msg(QString::asprintf("CHR CRC: 0x%.8X",
                                   orvane::crc32(job_buffer + kHeaderBytes + prg_size, uint32_t(chr_size))));
    const uint32_t written = orvane::write_whole_file(path.units, job_buffer, uint32_t(total));
    // A file that is not whole is no dump; the helper has then left the old file as it was.
    if (written == 0 || written != uint32_t(total)) {
        file_error(QStringLiteral("Can not write file :") + path.text());
        return false;
    }
    emit msg(QString::asprintf("Save file %d Bytes(CRC32:0x%X):", int(written), orvane::crc32(job_buffer, written)));
    emit msg(file_name);
    return true;
}

// Job 1: an iNES file to the cartridge's flash, through the script of its mapper number.
bool ThreadNES::flash_job()
{
    PathBuffer path;
    if (!take_file_name(path))
        return false;
    const uint32_t size = orvane::file_size(path.units);
    if (size < kSmallestRomFile) {
        file_error(QStringLiteral("Load rom file error(size error): ") + path.text());
        return false;
    }
    total = size > uint32_t(INT32_MAX) ? -1 : int32_t(size);
    LentBuffer buffer(job_buffer, total);
    if (!buffer)
        return alloc_failed();
    if (orvane::read_file_region(path.units, job_buffer, size, 0) != size) {
        file_error(QStringLiteral("Load rom file error: ") + path.text());
        return false;
    }
    mapper_number = (job_buffer[7] & 0xF0) | (job_buffer[6] >> 4);
    emit msg(QStringLiteral("Read rom file ") + path.text());
    emit msg(QString::asprintf("Mapper %d,size %d", mapper_number, int(size)));

    prg_size = job_buffer[4] * 16384;
    chr_size = job_buffer[5] * 8192;
    ppu_cursor = kHeaderBytes + prg_size;
    cpu_cursor = kHeaderBytes;
    total = kHeaderBytes + prg_size + chr_size;
    // The natives take PRG and CHR from the buffer as far as the header says: a file that
    // holds less is refused before anything is erased.
    if (uint32_t(total) > size) {
        emit err(QStringLiteral("Load rom file error(the header declares %1 bytes, the file holds %2): ")
                     .arg(total)
                     .arg(size) +
                 path.text());
        return false;
    }

    if (!set_script_path(QString::asprintf("%d.nut", mapper_number)) || !show_script())
        return false;
    if (!orvane::run_script(this)) {
        emit err(QStringLiteral("Script execute error:") + script_path_text());
        // What the flash holds now: erased, and programmed as far as the script got.
        QString sent = QString::asprintf("Flash data sent before the failure: PRG %d of %d bytes",
                                         done_bytes(cpu_cursor, kHeaderBytes, prg_size), prg_size);
        if (chr_size != 0)
            sent += QString::asprintf(", CHR %d of %d bytes", done_bytes(ppu_cursor, kHeaderBytes + prg_size, chr_size),
                                      chr_size);
        emit err(sent + QLatin1Char('.'));
        return false;
    }
    emit msg(QStringLiteral("Flash finish."));
    return true;
}

// Job 2: the cartridge RAM into the buffer after 16 spare bytes, then the file.
bool ThreadNES::read_sram_job()
{
    cpu_cursor = kHeaderBytes;
    total = static_cast<int32_t>(checked_total(ram_size));
    if (ram_size == 0) {
        emit err(tr("Sram size can not null."));
        return false;
    }
    PathBuffer path;
    if (!take_file_name(path))
        return false;
    LentBuffer buffer(job_buffer, total, kCrcBytes);
    if (!buffer)
        return alloc_failed();
    if (!run_reading_script())
        return false;

    const uint8_t* image = job_buffer + kHeaderBytes;
    const uint32_t sram_crc = orvane::crc32(image, uint32_t(ram_size));
    emit msg(QString::asprintf("SRAM CRC: 0x%.8X", sram_crc));
    const uint32_t written = orvane::write_whole_file(path.units, image, uint32_t(ram_size));
    if (written == 0 || written != uint32_t(ram_size)) {
        file_error(QStringLiteral("Can not write file :") + path.text());
        return false;
    }
    emit msg(QString::asprintf("Save file %d Bytes(CRC32:0x%X):", int(written), sram_crc));
    emit msg(file_name);
    return true;
}

// Job 3: the first ram_size bytes of the file to the cartridge RAM, then, when verifying,
// the script once more as a read and the CRCs compared.
bool ThreadNES::write_sram_job()
{
    if (ram_size == 0) {
        emit err(QStringLiteral("Please set RAM SIZE."));
        return false;
    }
    PathBuffer path;
    if (!take_file_name(path))
        return false;
    const uint32_t size = orvane::file_size(path.units);
    if (size == 0 || int64_t(size) < ram_size) {
        file_error(QStringLiteral("Load sram file error(size error): ") + path.text());
        return false;
    }
    total = static_cast<int32_t>(checked_total(ram_size));
    LentBuffer buffer(job_buffer, total);
    if (!buffer)
        return alloc_failed();
    uint8_t* image = job_buffer + kHeaderBytes;
    if (orvane::read_file_region(path.units, image, uint32_t(ram_size), 0) != uint32_t(ram_size)) {
        file_error(QStringLiteral("Load rom file error: ") + path.text());
        return false;
    }
    const uint32_t file_crc = orvane::crc32(image, uint32_t(ram_size));
    emit msg(QStringLiteral("Read sram file ") + path.text() + QString::asprintf("(0x%X)", file_crc));
    emit msg(QString::asprintf("Mapper %d,size %d", mapper_number, int(size)));

    cpu_cursor = kHeaderBytes;
    if (!set_script_path(script_name) || !show_script())
        return false;
    const bool wrote = orvane::run_script(this);
    const int32_t sent = done_bytes(cpu_cursor, kHeaderBytes, ram_size);
    const QString sent_line = QString::asprintf("Written before the failure: %d of %d bytes.", sent, ram_size);
    if (!wrote) {
        emit err(QStringLiteral("Script execute error:") + script_path_text());
        emit err(sent_line);
        return false;
    }
    if (verify == 0) {
        emit msg(QStringLiteral("Write finish."));
        return true;
    }

    emit ok(QStringLiteral("Check write..."));
    cpu_cursor = kHeaderBytes;
    job = 2;
    // What the read-back does not bring in must not pass for read: the whole image is
    // cleared, not only its first 8 KiB.
    std::memset(image, 0, std::size_t(ram_size));
    if (!orvane::run_script(this)) {
        emit err(QStringLiteral("Script execute error:") + script_path_text());
        emit err(sent_line);
        return false;
    }
    if (orvane::crc32(image, uint32_t(ram_size)) == file_crc) {
        emit ok(QStringLiteral("Check success."));
        emit msg(QStringLiteral("Write finish."));
        return true;
    }
    emit err(QStringLiteral("Check failure."));
    emit msg(QStringLiteral("Write finish."));
    return false;
}

// The mapper directory and `name` into script_path; a path that does not fit its 255
// units is refused with a red line.
bool ThreadNES::set_script_path(const QString& name)
{
    const QString full = orvane::nes_script_dir() + name;
    if (std::size_t(full.size()) >= kScriptPathUnits) {
        emit err(QStringLiteral("Script path too long (at most 255 characters):") + full);
        return false;
    }
    std::fill(std::begin(script_path), std::end(script_path), u'\0');
    std::copy_n(reinterpret_cast<const char16_t*>(full.utf16()), full.size(), script_path);
    return true;
}

QString ThreadNES::script_path_text() const { return QString::fromUtf16(script_path); }

// The script path as a white line; false, after a red line, when there is no script there.
bool ThreadNES::show_script()
{
    emit msg(script_path_text());
    if (QFile::exists(script_path_text()))
        return true;
    emit err(QStringLiteral("Script fail not exists."));
    return false;
}

// The script of a dump or an SRAM read: the panel's script, the CRC read, then the script.
bool ThreadNES::run_reading_script()
{
    if (!set_script_path(script_name))
        return false;
    crc_read();
    if (!show_script())
        return false;
    if (orvane::run_script(this))
        return true;
    emit err(QStringLiteral("Script execute error."));
    return false;
}

// The file name as the host file helpers take it; false, after a red line, when it does not fit.
bool ThreadNES::take_file_name(PathBuffer& path)
{
    if (build_path(file_name, path))
        return true;
    emit err(path_too_long_line(file_name));
    return false;
}

bool ThreadNES::alloc_failed()
{
    emit err(tr("Alloc memory failed."));
    return false;
}

// The 8 KiB at CPU 0xE000 into the start of the buffer and their CRC for the script; then
// the write mode of the panel's phi2 choice.
void ThreadNES::crc_read()
{
    orvane::nes_cpu_read(kCrcAddress, job_buffer, kCrcBytes);
    crc = orvane::crc32(job_buffer, kCrcBytes);
    orvane::set_write_mode(static_cast<uint8_t>(synphi2 & 0xFF));
}

// The 16 header bytes of the dumped image; the mirroring is asked only now, after the script.
void ThreadNES::write_ines_header()
{
    uint8_t* h = job_buffer;
    std::memset(h, 0, kHeaderBytes);
    h[0] = 'N';
    h[1] = 'E';
    h[2] = 'S';
    h[3] = 0x1A;
    h[4] = static_cast<uint8_t>(prg_size / 16384);
    h[5] = static_cast<uint8_t>(chr_size / 8192);
    h[6] = static_cast<uint8_t>((mapper_number & 0x0F) << 4);
    if (ram_size != 0)
        h[6] |= 0x02;
    if ((orvane::nes_query() & 0x0F) == 0x0A)
        h[6] |= 0x01;
    h[7] = static_cast<uint8_t>(mapper_number & 0xF0);
}

// A host file helper's failure: the job's line, then the system's reason when it gave one.
void ThreadNES::file_error(const QString& line)
{
    emit err(line);
    const QString reason = orvane::host_file_error();
    if (!reason.isEmpty())
        emit err(reason);
}
