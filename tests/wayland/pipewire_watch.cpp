// Watches one PipeWire node from a process of its own and prints, for each
// change between a dark and a light first pixel, the monotonic time in
// nanoseconds and "w" or "b". Tests compare it with what the program shows.
// Usage: pipewire_watch NODE-ID SECONDS
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/pipewire_frames.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/pipewire-0", std::getenv("XDG_RUNTIME_DIR"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    kl_frames* frames = kl_frames_open(fd, static_cast<std::uint32_t>(std::atol(argv[1])), 0, 0);
    if (!frames) return 1;
    std::uint64_t seq = 0;
    std::uint8_t* buf = nullptr;
    std::size_t cap = 0;
    int last = -1;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        int w = 0, h = 0, stride = 0, layout = 0;
        if (kl_frames_take(frames, &seq, &buf, &cap, &w, &h, &stride, &layout, 50) == 1) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int white = buf[0] > 128;
            if (white != last) {
                std::printf("%lld %c\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, white ? 'w' : 'b');
                std::fflush(stdout);
                last = white;
            }
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < std::atoi(argv[2]));
    kl_frames_close(frames);
    std::free(buf);
    return 0;
}
