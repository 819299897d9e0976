// Temporary directories and small file helpers for the platform tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace plat_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/orvane-plat-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

inline void write_file(const std::string& path, const std::string& bytes) {
    make_dirs(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void make_link(const std::string& target, const std::string& link) {
    make_dirs(link.substr(0, link.rfind('/')));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        set(value);
    }
    ~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }
    void set(const char* value) {
        if (value) ::setenv(name_.c_str(), value, 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace plat_test
