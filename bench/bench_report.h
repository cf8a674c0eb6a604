// One line per figure that has a target, in a fixed form that scripts/bench
// collects into one table, beside whatever else the program prints:
//
//   BENCH<TAB>figure<TAB>value<TAB>unit<TAB>at most|at least<TAB>target<TAB>met|NOT met
//
// The figure's name must hold no tab or newline (they are replaced by spaces).
// A figure that could not be measured (NaN) is printed with the value "-"
// and counts as not met, so a skipped measurement never passes unseen.
// Header-only, no dependencies beyond the C++ library.
#pragma once

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace benchreport {

enum class Bound { AtMost, AtLeast };

constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

inline bool Met(double value, Bound bound, double target) {
    if (std::isnan(value)) return false;
    return bound == Bound::AtMost ? value <= target : value >= target;
}

// Prints the line (and flushes, so a program killed later still leaves it);
// returns whether the target is met.
inline bool Report(const std::string& figure, double value, const std::string& unit, Bound bound, double target) {
    std::string name = figure;
    for (char& c : name)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    std::string u = unit.empty() ? "-" : unit;
    for (char& c : u)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    const bool met = Met(value, bound, target);
    char number[32] = "-";
    if (!std::isnan(value)) std::snprintf(number, sizeof number, "%.4g", value);
    std::printf("BENCH\t%s\t%s\t%s\t%s\t%.4g\t%s\n", name.c_str(), number, u.c_str(),
                bound == Bound::AtMost ? "at most" : "at least", target, met ? "met" : "NOT met");
    std::fflush(stdout);
    return met;
}

inline bool AtMost(const std::string& figure, double value, const std::string& unit, double target) {
    return Report(figure, value, unit, Bound::AtMost, target);
}

inline bool AtLeast(const std::string& figure, double value, const std::string& unit, double target) {
    return Report(figure, value, unit, Bound::AtLeast, target);
}

}  // namespace benchreport
