// Timing pieces the toolkit benchmarks share: elapsed milliseconds,
// percentiles, and running the window queue as a message loop does.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "tavri/host.h"

namespace tavribench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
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
