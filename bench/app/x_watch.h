// Watching a private X server from outside: top-level windows as they are
// mapped, and rows of their pixels. Kept apart because Xlib's macros clash
// with the toolkit's names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Monotonic time in microseconds (the same clock as the device clock's).
std::int64_t NowUs();

class XWatch {
public:
    XWatch() = default;
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool Open(const std::string& display);
    // Forgets the events so far.
    void Drain();
    // The first top-level window named `title` mapped from now on; 0 when
    // none comes in time. `whenUs` is when this process saw the event.
    unsigned long WaitMapped(const char* title, int timeoutMs, std::int64_t& whenUs);
    bool Origin(unsigned long window, int& x, int& y);
    // One row of pixels (0x00RRGGBB) of `window` (the root when 0); empty
    // when it cannot be read.
    std::vector<std::uint32_t> Row(unsigned long window, int x, int y, int width);

private:
    void* display_ = nullptr;
    unsigned long root_ = 0;
};
