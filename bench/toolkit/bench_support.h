// Timing pieces the benchmarks share: elapsed milliseconds, percentiles,
// the machine's load, and running the window queue as a message loop does.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavri/host.h"

namespace tavribench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Nearest rank; -1 for no samples, which no figure can be.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

inline double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

// The 1, 5 and 15 minute load averages, printed beside figures that a busy
// machine spoils.
inline std::string LoadAverage() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    char b[64];
    std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

// Runs the window's queue for `ms` as a message loop does.
inline void PumpFor(double ms) {
    const auto t0 = Clock::now();
    MSG msg;
    for (;;) {
        while (PeekMessageW(&msg, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const double left = ms - MsSince(t0);
        if (left <= 0) return;
        WaitMessageTimeout(std::max(1, static_cast<int>(left)));
    }
}

}  // namespace tavribench
