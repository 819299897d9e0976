#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

std::string skip_reason;

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void remove_tree(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", "--one-file-system", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

// Starts `argv` with `env` (nullptr: ours), stdout and stderr to `out_file` (empty:
// inherited), in `dir` (empty: ours). -1 when fork fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>* env,
            const std::string& out_file, const std::string& dir)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const std::string& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Own process group, so that a kill reaches what the child starts too.
    setpgid(0, 0);
    if (!out_file.empty()) {
        const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
    }
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0)
        dup2(null_in, 0);
    if (!dir.empty() && chdir(dir.c_str()) != 0)
        _exit(126);
    execve(args[0], args.data(), env ? envp.data() : environ);
    if (errno == ENOENT && argv[0].find('/') == std::string::npos)
        execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

// Waits up to `timeout` for the child; true with its status when it ended.
bool wait_for(pid_t pid, std::chrono::milliseconds timeout, int& status)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0)
            return false;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int run_tool(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, nullptr, "", "");
    int status = 0;
    if (pid < 0 || !wait_for(pid, std::chrono::seconds(10), status))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when /proc/self/mountinfo lists a FUSE mount at `mountpoint`.
bool is_mounted(const std::string& mountpoint)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        if (point != mountpoint)
            continue;
        const std::size_t dash = line.find(" - ");
        if (dash != std::string::npos && line.compare(dash + 3, 4, "fuse") == 0)
            return true;
    }
    return false;
}

// libfuse and fusermount3 say why a mount was refused; anything else is our fault.
bool refused_by_machine(const std::string& text)
{
    return text.find("fuse:") != std::string::npos || text.find("fusermount") != std::string::npos;
}

}  // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-e2e-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return;
    char real[PATH_MAX];
    path_ = realpath(buf.data(), real) ? real : buf.data();
}

TempDir::~TempDir()
{
    if (!path_.empty())
        remove_tree(path_);
}

SimMount::~SimMount() { stop(); }

bool SimMount::start(const std::string& mountpoint, const std::vector<std::string>& options,
                     const std::string& stderr_file, std::string& why, bool& skip)
{
    skip = false;
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why = std::string("/dev/fuse: ") + std::strerror(errno);
        skip = true;
        return false;
    }
    if (mkdir(mountpoint.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot create " + mountpoint + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv = {E2E_SIMFS};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(mountpoint);
    const pid_t pid = spawn(argv, nullptr, stderr_file, "");
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (is_mounted(mountpoint)) {
            mountpoint_ = mountpoint;
            pid_ = pid;
            return true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            const std::string text = read_text(stderr_file);
            why = "orvane-simfs ended before mounting: " + text;
            skip = refused_by_machine(text);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    run_tool({"fusermount3", "-u", "-z", mountpoint});
    why = "orvane-simfs did not mount within 5 s: " + read_text(stderr_file);
    return false;
}

bool SimMount::stop()
{
    if (pid_ < 0)
        return true;
    const pid_t pid = pid_;
    pid_ = -1;
    run_tool({"fusermount3", "-u", mountpoint_});
    int status = 0;
    if (wait_for(pid, std::chrono::seconds(5), status))
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A hung daemon: kill it and clear the dead mount.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    run_tool({"fusermount3", "-u", "-z", mountpoint_});
    return false;
}

ClientRun run_client(const std::string& client, const std::string& work_dir, const std::string& drive,
                     const std::vector<std::string>& steps, int timeout_s)
{
    ClientRun run;
    const std::string steps_file = work_dir + "/steps.txt";
    const std::string log_file = work_dir + "/console.log";
    const std::string out_file = work_dir + "/client.out";
    {
        std::ofstream out(steps_file);
        for (const std::string& s : steps)
            out << s << '\n';
    }
    std::remove(log_file.c_str());

    const std::string runtime = work_dir + "/runtime";
    mkdir(runtime.c_str(), 0700);
    std::vector<std::string> env;
    std::string asan = "verify_asan_link_order=0";
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (name == "QT_QPA_PLATFORM" || name == "ORVANE_DRIVES" || name == "LD_PRELOAD" ||
            name == "XDG_RUNTIME_DIR" || name.rfind("ORVANE_E2E_", 0) == 0)
            continue;
        if (name == "ASAN_OPTIONS") {
            // The driver is preloaded ahead of the sanitizer runtime on purpose.
            asan = v.substr(name.size() + 1) + ":" + asan;
            continue;
        }
        env.push_back(v);
    }
    // Qt's offscreen platform plugin leaks its screen at exit; test.sh says the same.
    if (asan.find("detect_leaks") == std::string::npos)
        asan += ":detect_leaks=0";
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("ORVANE_DRIVES=" + drive);
    env.push_back(std::string("LD_PRELOAD=") + E2E_DRIVER);
    env.push_back("ORVANE_E2E_STEPS=" + steps_file);
    env.push_back("ORVANE_E2E_LOG=" + log_file);
    // A step gives up before the program is killed, so that its Console is kept.
    env.push_back("ORVANE_E2E_STEP_TIMEOUT_MS=" + std::to_string(std::max(1000, timeout_s * 1000 - 5000)));

    const pid_t pid = spawn({client}, &env, out_file, work_dir);
    int status = 0;
    if (pid > 0 && wait_for(pid, std::chrono::seconds(timeout_s), status)) {
        run.finished = true;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    run.output = read_text(out_file);
    run.log = read_text(log_file);
    return run;
}

std::vector<Line> console_lines(const std::string& report)
{
    std::vector<Line> lines;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line) && line != "[panel]") {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            lines.push_back({line, ""});
        else
            lines.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return lines;
}

std::vector<std::string> panel_lines(const std::string& report)
{
    std::vector<std::string> lines;
    const std::size_t at = report.find("[panel]\n");
    if (at == std::string::npos)
        return lines;
    std::istringstream in(report.substr(at + 8));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool contains_run(const std::vector<Line>& lines, const std::vector<Line>& want)
{
    if (want.size() > lines.size())
        return false;
    for (std::size_t i = 0; i + want.size() <= lines.size(); ++i) {
        std::size_t k = 0;
        while (k < want.size() && lines[i + k] == want[k])
            ++k;
        if (k == want.size())
            return true;
    }
    return false;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool read_bytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

namespace {

uint32_t crc_register(uint32_t reg, const uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

uint32_t table_entry(uint32_t index)
{
    uint32_t reg = index;
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    return reg;
}

}  // namespace

uint32_t crc32(const uint8_t* data, std::size_t length)
{
    return crc_register(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> make_md_rom(std::size_t size, uint32_t seed, const std::string& title,
                                 uint16_t header_checksum)
{
    std::vector<uint8_t> rom(size);
    uint32_t x = seed ? seed : 1;
    for (uint8_t& b : rom) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            rom[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    std::memset(rom.data() + 0x100, ' ', 0x100);
    std::memcpy(rom.data() + 0x100, "SEGA MEGA DRIVE ", 16);
    // The title field, zero after the text so that the header's title ends there.
    std::memset(rom.data() + 0x120, 0, 48);
    std::memcpy(rom.data() + 0x120, title.data(), std::min<std::size_t>(title.size(), 47));
    rom[0x18E] = uint8_t(header_checksum >> 8);
    rom[0x18F] = uint8_t(header_checksum);
    put32(0x1A0, 0);
    put32(0x1A4, uint32_t(size - 1));
    return rom;
}

std::vector<uint8_t> make_ines(const std::vector<uint8_t>& prg, const std::vector<uint8_t>& chr, uint8_t byte6)
{
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, uint8_t(prg.size() / 0x4000), uint8_t(chr.size() / 0x2000),
                                  byte6};
    image.resize(16, 0);
    image.insert(image.end(), prg.begin(), prg.end());
    image.insert(image.end(), chr.begin(), chr.end());
    return image;
}

std::vector<uint8_t> filled(std::size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i)
        v[i] = uint8_t((i * 13) ^ (i >> 7) ^ seed);
    return v;
}

void force_crc32(std::vector<uint8_t>& data, std::size_t length, uint32_t want)
{
    // Register before the last four bytes, and the register they must leave behind.
    const uint32_t before = crc_register(0xFFFFFFFFu, data.data(), length - 4);
    uint32_t reg = want ^ 0xFFFFFFFFu;
    // Undo four byte steps: the top byte of a table entry names its index.
    for (int step = 0; step < 4; ++step) {
        uint32_t index = 0;
        while ((table_entry(index) >> 24) != (reg >> 24))
            ++index;
        reg = ((reg ^ table_entry(index)) << 8) | index;
    }
    const uint32_t word = reg ^ before;
    for (int i = 0; i < 4; ++i)
        data[length - 4 + i] = uint8_t(word >> (8 * i));
}

}  // namespace e2e
