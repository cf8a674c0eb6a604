// Screen light through the ScreenCast portal at 30 samples/s, run inside
// tests/wayland/with-sway and with-screencast (the stand-in portal hands out
// a 320x180 GStreamer node at 30 frames/s): samples per second and the CPU
// share of this process, PipeWire and the node's producer (standing in for
// the compositor). Compare with screen_light_bench's X11 figures.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_util.h"
#include "effects/screen_light.h"
#include "platform/screen_source.h"

namespace {

// The first process whose command line holds `needle`; 0 when none.
int FindProcess(const std::string& needle) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    // /proc entries whose names are not numbers make atoi return 0 and are skipped.
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
        // cmdline holds the arguments separated by NUL bytes; find searches them as one string,
        // NULs included.
        const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // This bench's own process is excluded because its command line could contain the needle.
        // With several matches, the last one read in directory order wins.
        if (cmd.find(needle) != std::string::npos && cmd.find("portal_screen_bench") == std::string::npos) found = pid;
    }
    closedir(proc);
    return found;
}

}  // namespace

int main() {
    const char* control = std::getenv("SCREENCAST_CONTROL");
    const char* pipewire = std::getenv("SCREENCAST_PIPEWIRE_PID");
    // Both variables come from the with-screencast wrapper. Without either one, the bench prints
    // how to run it and exits 0, so it counts as skipped rather than failed.
    if (!control || !pipewire) {
        std::printf("no stand-in portal: skipped\n"
                    "run: tests/wayland/with-sway -- tests/wayland/with-screencast -- build/bench/portal_screen_bench\n");
        return 0;
    }
    // Names the node before the screen light starts. The producer lookup below then matches that
    // name in a command line.
    std::ofstream(std::string(control) + "/node-name") << "green\n";
    // Replaces the default source with a factory that builds a portal source at the engine's
    // sample size.
    effects::ScreenLight light([] {
        platform::PortalScreenOptions options;
        options.sampleWidth = effects::kSampleWidth;
        options.sampleHeight = effects::kSampleHeight;
        return platform::MakePortalScreenSource(options);
    });
    light.SetSamplePeriod(33);
    light.StartScreenLight(21, 6);
    light.SetScreenLightActive(true);
    // Gives the portal session time to open and frames time to flow before the window is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int pw = std::atoi(pipewire);
    const int producer = FindProcess("node.name=kl-green-");
    const double w0 = bench::WallSeconds(), c0 = bench::ProcessCpuSeconds();
    const double p0 = bench::OtherProcessCpuSeconds(pw);
    // -1 marks a producer that was not found. Its share is printed, and added to the total, only
    // when both readings are non-negative.
    const double g0 = producer ? bench::OtherProcessCpuSeconds(producer) : -1.0;
    const auto s0 = light.SampleCount(), k0 = light.CopyCount();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = bench::WallSeconds() - w0, cpu = bench::ProcessCpuSeconds() - c0;
    const double p1 = bench::OtherProcessCpuSeconds(pw);
    const double g1 = producer ? bench::OtherProcessCpuSeconds(producer) : -1.0;
    // Samples counts every paced sample, and copies counts only those that reduced a new frame.
    // For example, 300 samples and 290 copies in 10 s print 30.0 and 29.0 per second.
    const auto samples = light.SampleCount() - s0, copies = light.CopyCount() - k0;
    light.Stop();
    std::printf("portal screen light, active, 10 s: %.1f samples/s (%.1f new frames/s reduced), %.2f%% of a core in this process\n",
                static_cast<double>(samples) / wall, static_cast<double>(copies) / wall, cpu / wall * 100.0);
    std::printf("PipeWire (pid %d) meanwhile: %.2f%% of a core\n", pw, (p1 - p0) / wall * 100.0);
    if (producer && g0 >= 0 && g1 >= 0)
        std::printf("the node's producer (pid %d, 320x180 at 30 frames/s) meanwhile: %.2f%% of a core\n", producer,
                    (g1 - g0) / wall * 100.0);
    // The total adds this process, PipeWire and, when it was measured, the producer, all over the
    // same wall time.
    std::printf("total: %.2f%% of a core\n",
                (cpu + (p1 - p0) + (producer && g0 >= 0 && g1 >= 0 ? g1 - g0 : 0.0)) / wall * 100.0);
    return 0;
}
