// orvane-simfs: mounts a simulated cartridge device as a directory.
//
//   orvane-simfs [options] MOUNTPOINT
//
// The directory then looks like the device's drive: the status file, the data file
// and the command files. The kernel caches it as it caches a USB stick (data, sizes,
// names), so only a reader that bypasses the page cache sees what the device shows now.
// A command file runs when the writer flushes it (fsync or fdatasync), before that call
// returns, as a real device sees a command once its sectors are written back; one that is
// only closed never runs. Runs in the foreground, single-threaded; unmount with
// `fusermount3 -u MOUNTPOINT` (or SIGTERM/SIGINT).

#include "sim/md_cartridge.h"
#include "sim/nes_cartridge.h"
#include "sim/sim_device.h"
#include "sim/sim_flash.h"

#include <fuse.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct Options {
    std::string rom_path;
    std::string nes_path;  // an iNES image: a NES cartridge instead of an MD one
    std::string nes_out;
    sim::MdMapper mapper = sim::MdMapper::Plain;
    sim::MdSaveType save_type = sim::MdSaveType::None;
    std::size_t save_size = 0;
    std::string save_in;
    std::string save_out;
    std::string identity = "GEN_PCB02_FW_SIM";
    std::string bootloader_id;
    std::string build = "20210926";
    std::array<uint8_t, 8> device_value{{0x3C, 0xA5, 0x5A, 0xC3, 0x96, 0x69, 0x0F, 0xF0}};
    bool flash_device = false;  // --update drive: own flash and the drive's boot loader
    bool in_boot = false;
    std::string flash_out;
    std::string mountpoint;
    bool debug = false;
};

const char kUsage[] =
    "usage: orvane-simfs [options] MOUNTPOINT\n"
    "  --rom FILE             cartridge ROM image (default: no cartridge)\n"
    "  --nes FILE             a NES cartridge from an iNES image instead: its PRG and CHR\n"
    "                         become rewritable flash on a mapper-0 board; --save and\n"
    "                         --save-size set its PRG-RAM (default 8 KiB with the battery\n"
    "                         bit, else none); the NES firmware level follows --identity\n"
    "                         (e.g. NES_PCB02_FW402 or NES_L072_FW4) and --build\n"
    "  --nes-out FILE         with --nes: where the flash is written as iNES when unmounted\n"
    "  --mapper KIND          plain | ssf2 | home-multi-v1 (default plain)\n"
    "  --save-type KIND       none | sram | eep | fram (default none)\n"
    "  --save-size BYTES      size of the save memory\n"
    "  --save FILE            initial contents of the save memory\n"
    "  --save-out FILE        where the save memory is written when unmounted\n"
    "  --identity TEXT        firmware identity (default GEN_PCB02_FW_SIM)\n"
    "  --bootloader-id TEXT   boot-loader id in the status record (default none)\n"
    "  --build DIGITS         build number field (default 20210926)\n"
    "  --device-value HEX     the 8-byte device value as 16 hex digits\n"
    "  --update KIND          none | drive: a device whose firmware can be updated through\n"
    "                         its boot loader on the drive (BOOT_GEN_V2_400)\n"
    "  --in-boot              with --update drive: start in the boot loader\n"
    "  --flash-out FILE       with --update drive: where the firmware region (34816 bytes\n"
    "                         from 0x08004000) is written when unmounted\n"
    "  --debug                print every FUSE request\n";

bool read_whole(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool parse_hex_value(const std::string& text, std::array<uint8_t, 8>& value)
{
    if (text.size() != 16)
        return false;
    for (std::size_t i = 0; i < 8; ++i) {
        char* end = nullptr;
        const std::string pair = text.substr(2 * i, 2);
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        value[i] = uint8_t(byte);
    }
    return true;
}

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--rom") {
            if (!next(o.rom_path)) return false;
        } else if (a == "--nes") {
            if (!next(o.nes_path)) return false;
        } else if (a == "--nes-out") {
            if (!next(o.nes_out)) return false;
        } else if (a == "--mapper") {
            if (!next(v)) return false;
            if (v == "plain") o.mapper = sim::MdMapper::Plain;
            else if (v == "ssf2") o.mapper = sim::MdMapper::Ssf2;
            else if (v == "home-multi-v1") o.mapper = sim::MdMapper::HomeMultiV1;
            else return false;
        } else if (a == "--save-type") {
            if (!next(v)) return false;
            if (v == "none") o.save_type = sim::MdSaveType::None;
            else if (v == "sram") o.save_type = sim::MdSaveType::Sram;
            else if (v == "eep") o.save_type = sim::MdSaveType::Eep;
            else if (v == "fram") o.save_type = sim::MdSaveType::Fram;
            else return false;
        } else if (a == "--save-size") {
            if (!next(v)) return false;
            o.save_size = std::strtoul(v.c_str(), nullptr, 0);
        } else if (a == "--save") {
            if (!next(o.save_in)) return false;
        } else if (a == "--save-out") {
            if (!next(o.save_out)) return false;
        } else if (a == "--identity") {
            if (!next(o.identity)) return false;
        } else if (a == "--bootloader-id") {
            if (!next(o.bootloader_id)) return false;
        } else if (a == "--build") {
            if (!next(o.build)) return false;
        } else if (a == "--device-value") {
            if (!next(v) || !parse_hex_value(v, o.device_value)) return false;
        } else if (a == "--update") {
            if (!next(v)) return false;
            // The HID boot loader leaves the drive, and a mount has no HID face.
            if (v == "none") o.flash_device = false;
            else if (v == "drive") o.flash_device = true;
            else return false;
        } else if (a == "--in-boot") {
            o.in_boot = true;
        } else if (a == "--flash-out") {
            if (!next(o.flash_out)) return false;
        } else if (a == "--debug") {
            o.debug = true;
        } else if (!a.empty() && a[0] != '-' && o.mountpoint.empty()) {
            o.mountpoint = a;
        } else {
            return false;
        }
    }
    if ((o.in_boot || !o.flash_out.empty()) && !o.flash_device)
        return false;
    if ((!o.nes_path.empty() && !o.rom_path.empty()) || (!o.nes_out.empty() && o.nes_path.empty()))
        return false;
    return !o.mountpoint.empty();
}

// One open file. Writes collect here, as in the host's cache, and reach the device in
// one piece when flushed.
struct OpenFile {
    std::string name;
    bool writable = false;
    bool dirty = false;
    std::vector<uint8_t> data;
};

struct Mount {
    std::shared_ptr<sim::SimDevice> device;
    std::shared_ptr<sim::SimFlashDevice> flash_device;  // the same device, when it has flash
    std::string flash_out;
    std::shared_ptr<sim::MdCartridge> cartridge;
    std::shared_ptr<sim::NesCartridge> nes;
    std::string nes_out;
    std::string save_out;
    // Files created but not yet closed: the device does not list them yet.
    std::map<std::string, int> pending;
};

Mount& mount() { return *static_cast<Mount*>(fuse_get_context()->private_data); }

// "/NAME" -> "NAME"; the drive has no subdirectories.
bool file_name(const char* path, std::string& name)
{
    if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/'))
        return false;
    name = path + 1;
    return true;
}

OpenFile* handle(fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }

// Longer than any run: cached metadata never expires while a test looks.
constexpr double kCacheSeconds = 86400;

void* fs_init(fuse_conn_info*, fuse_config* cfg)
{
    // As a block device's file system: the kernel keeps the pages it has read across
    // opens, and trusts names and sizes. The device never tells it of a change.
    cfg->kernel_cache = 1;
    cfg->direct_io = 0;
    cfg->attr_timeout = kCacheSeconds;
    cfg->entry_timeout = kCacheSeconds;
    cfg->negative_timeout = kCacheSeconds;
    return fuse_get_context()->private_data;
}

void write_out(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void fs_destroy(void* data)
{
    auto* m = static_cast<Mount*>(data);
    if (m->nes && !m->nes_out.empty())
        write_out(m->nes_out, m->nes->ines_image());
    if (m->nes && !m->save_out.empty())
        write_out(m->save_out, m->nes->prg_ram());
    if (m->cartridge && !m->save_out.empty()) {
        const std::vector<uint8_t> save = m->cartridge->save();
        std::ofstream out(m->save_out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(save.data()), std::streamsize(save.size()));
    }
    if (m->flash_device && !m->flash_out.empty()) {
        const std::vector<uint8_t> region = m->flash_device->flash(sim::kFlashFirmwareBase, 0x8800);
        std::ofstream out(m->flash_out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(region.data()), std::streamsize(region.size()));
    }
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    std::string name;
    if (!file_name(path, name))
        return -ENOENT;
    Mount& m = mount();
    long size = m.device->file_size(name);
    if (size < 0 && m.pending.count(name))
        size = 0;
    if (size < 0)
        return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = size;
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const std::string& name : mount().device->file_names())
        fill(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int open_common(const char* path, fuse_file_info* fi, bool creating)
{
    std::string name;
    if (!file_name(path, name))
        return -ENOENT;
    Mount& m = mount();
    const long size = m.device->file_size(name);
    if (size < 0 && !creating)
        return -ENOENT;
    auto file = std::make_unique<OpenFile>();
    file->name = name;
    file->writable = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (file->writable && !(fi->flags & O_TRUNC) && size > 0) {
        file->data.resize(std::size_t(size));
        m.device->read_file(name, 0, file->data.data(), file->data.size());
    }
    // A create or truncating open is a write even when nothing follows.
    file->dirty = creating || (file->writable && (fi->flags & O_TRUNC));
    if (file->writable)
        ++m.pending[name];
    fi->fh = reinterpret_cast<uint64_t>(file.release());
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi) { return open_common(path, fi, false); }

int fs_create(const char* path, mode_t, fuse_file_info* fi) { return open_common(path, fi, true); }

int fs_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*)
{
    std::string name;
    if (!file_name(path, name) || offset < 0)
        return -ENOENT;
    const long got = mount().device->read_file(name, uint64_t(offset), reinterpret_cast<uint8_t*>(buf), size);
    return got < 0 ? -EIO : int(got);
}

int fs_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    OpenFile* file = handle(fi);
    if (!file || !file->writable || offset < 0)
        return -EBADF;
    const std::size_t end = std::size_t(offset) + size;
    if (file->data.size() < end)
        file->data.resize(end);
    std::memcpy(file->data.data() + offset, buf, size);
    file->dirty = true;
    return int(size);
}

int fs_truncate(const char*, off_t size, fuse_file_info* fi)
{
    if (size < 0)
        return -EINVAL;
    if (OpenFile* file = fi ? handle(fi) : nullptr) {
        file->data.resize(std::size_t(size));
        file->dirty = true;
        return 0;
    }
    // The device's own files have fixed sizes; only an open writer may truncate.
    return -EPERM;
}

// The host writes its cached bytes back: the device gets the file and runs it.
int fs_fsync(const char*, int /*datasync*/, fuse_file_info* fi)
{
    OpenFile* file = handle(fi);
    if (!file)
        return 0;
    sim::SimDevice& device = *mount().device;
    if (file->dirty) {
        file->dirty = false;
        if (device.put_file(file->name, file->data.data(), file->data.size()) < 0)
            return -EIO;
    }
    // Written back per file, not per descriptor: what an earlier close left goes too.
    if (sim::command_file_number(file->name) < 0)
        return 0;
    return device.flush_file(file->name) < 0 ? -EIO : 0;
}

// close() without a flush: the bytes show in the file, but the device never saw them
// as a command, as a stick has not by the time a careless client reads the answer.
int fs_flush(const char*, fuse_file_info* fi)
{
    OpenFile* file = handle(fi);
    if (!file || !file->dirty)
        return 0;
    file->dirty = false;
    return mount().device->put_file(file->name, file->data.data(), file->data.size()) < 0 ? -EIO : 0;
}

int fs_release(const char*, fuse_file_info* fi)
{
    std::unique_ptr<OpenFile> file(handle(fi));
    if (file && file->writable) {
        Mount& m = mount();
        auto it = m.pending.find(file->name);
        if (it != m.pending.end() && --it->second == 0)
            m.pending.erase(it);
    }
    return 0;
}

int fs_utimens(const char*, const timespec*, fuse_file_info*) { return 0; }

int fs_statfs(const char*, struct statvfs* st)
{
    std::memset(st, 0, sizeof *st);
    st->f_bsize = 512;
    st->f_frsize = 512;
    st->f_blocks = 16384;  // non-zero, or desktop tools skip the volume
    st->f_bfree = 8192;
    st->f_bavail = 8192;
    st->f_namemax = 255;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse_options(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    Mount m;
    if (o.flash_device) {
        m.flash_device = std::make_shared<sim::SimFlashDevice>(sim::BootLoader::Drive400);
        // The firmware's face, shown again after every reboot out of the boot loader.
        m.flash_device->set_firmware(o.identity,
                                     o.bootloader_id.empty() ? std::nullopt
                                                             : std::optional<std::string>(o.bootloader_id),
                                     o.build);
        if (o.in_boot)
            m.flash_device->start_in_bootloader();
        m.device = m.flash_device;
        m.flash_out = o.flash_out;
    } else {
        m.device = std::make_shared<sim::SimDevice>();
        m.device->set_identity(o.identity);
        if (!o.bootloader_id.empty())
            m.device->set_bootloader_id(o.bootloader_id);
        m.device->set_build_field(o.build);
    }
    m.device->set_device_value(o.device_value);
    if (!o.rom_path.empty()) {
        std::vector<uint8_t> rom;
        if (!read_whole(o.rom_path, rom)) {
            std::fprintf(stderr, "orvane-simfs: cannot read %s\n", o.rom_path.c_str());
            return 1;
        }
        m.cartridge = std::make_shared<sim::MdCartridge>(std::move(rom), o.mapper, o.save_type, o.save_size);
        if (!o.save_in.empty()) {
            std::vector<uint8_t> save;
            if (!read_whole(o.save_in, save)) {
                std::fprintf(stderr, "orvane-simfs: cannot read %s\n", o.save_in.c_str());
                return 1;
            }
            save.resize(m.cartridge->save().size(), 0xFF);
            m.cartridge->set_save(std::move(save));
        }
        m.device->insert(m.cartridge);
    }
    if (!o.nes_path.empty()) {
        std::vector<uint8_t> image;
        if (!read_whole(o.nes_path, image)) {
            std::fprintf(stderr, "orvane-simfs: cannot read %s\n", o.nes_path.c_str());
            return 1;
        }
        std::optional<std::size_t> ram_size;
        if (o.save_size)
            ram_size = o.save_size;
        m.nes = sim::nes_cartridge_from_ines(image, ram_size);
        if (!m.nes) {
            std::fprintf(stderr, "orvane-simfs: %s is not an iNES image\n", o.nes_path.c_str());
            return 1;
        }
        if (!o.save_in.empty()) {
            std::vector<uint8_t> save;
            if (!read_whole(o.save_in, save)) {
                std::fprintf(stderr, "orvane-simfs: cannot read %s\n", o.save_in.c_str());
                return 1;
            }
            m.nes->set_prg_ram(std::move(save));
        }
        m.nes_out = o.nes_out;
        m.device->insert(m.nes);
    }
    m.save_out = o.save_out;

    fuse_operations ops{};
    ops.init = fs_init;
    ops.destroy = fs_destroy;
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.create = fs_create;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.truncate = fs_truncate;
    ops.flush = fs_flush;
    ops.release = fs_release;
    ops.fsync = fs_fsync;
    ops.utimens = fs_utimens;
    ops.statfs = fs_statfs;

    std::vector<std::string> args = {argv[0], "-f", "-s", "-o", "fsname=orvane-sim,subtype=orvane-sim"};
    if (o.debug)
        args.push_back("-d");
    args.push_back(o.mountpoint);
    std::vector<char*> fargv;
    for (std::string& a : args)
        fargv.push_back(a.data());
    return fuse_main(int(fargv.size()), fargv.data(), &ops, &m);
}
