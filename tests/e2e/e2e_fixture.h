// The fixture of the end-to-end scenarios: a scratch directory, the simulated drive
// mounted in it, and the program run against it with the step driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class E2e : public ::testing::Test {
protected:
    // Mounts the simulated drive at <tmp>/ORVANE with these orvane-simfs options.
    void mount(const std::vector<std::string>& options)
    {
        std::string why;
        bool skip = false;
        if (!sim_.start(drive(), options, dir_ / "simfs.err", why, skip)) {
            if (skip) {
                skip_reason = why;
                GTEST_SKIP() << why;
            }
            FAIL() << why;
        }
    }

    // Runs the program with `steps`; fails unless it ran them all and ended normally.
    ClientRun run(std::vector<std::string> steps, int timeout_s = 60,
                       const std::string& client = E2E_CLIENT)
    {
        steps.push_back("quit");
        ClientRun r = run_client(client, dir_.path(), drive(), steps, timeout_s);
        EXPECT_TRUE(r.finished) << "orvane-client killed after " << timeout_s << " s\n" << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output << "\n--- Console ---\n" << r.log;
        return r;
    }

    bool unmount() { return sim_.stop(); }

    std::string drive() const { return dir_ / "ORVANE"; }
    std::string path(const std::string& name) const { return dir_ / name; }

    TempDir dir_;
    SimMount sim_;
};

// Console lines one to a line, for a readable failure.
inline std::string dump(const std::vector<Line>& lines)
{
    std::ostringstream out;
    for (const Line& l : lines)
        out << l.colour << '\t' << l.text << '\n';
    return out.str();
}

inline std::string hex_upper(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

}  // namespace e2e
