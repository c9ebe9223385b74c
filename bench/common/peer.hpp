// What every benchmark says beside its figures: the machine's load when they were taken, and a
// peer that did not do its work.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zelvik::bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A peer that did not do its work: the benchmark says so and exits non-zero, as a figure
// beside a failed peer compares with nothing.
[[noreturn]] inline void peerFailed(const std::string& what) {
    std::printf("PEER FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(3);
}

}  // namespace zelvik::bench
