// Screen light on the X display in $DISPLAY (meant for a 1920 x 1080 Xvfb):
// the cost of one capture and one reduction, of the whole screen and sampled
// down by the server, then the running engine's samples per second and CPU
// share, ours and the X server's.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "effects/screen_grid.h"
#include "effects/screen_light.h"
#include "platform/screen_source.h"

namespace {

// The local X server answering `display`, found by its command line
// (Xvfb :99 ...); 0 when it cannot be told.
int FindXServer(const std::string& display) {
    // Keeps the part before any dot: ":99.0" gives ":99", and ":99" stays as it is. This is
    // compared with each argument of an Xvfb process.
    const std::string number = display.substr(0, display.find('.'));
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::size_t pos = 0;
        // Splits cmdline at NUL bytes. A trailing NUL ends the loop when pos reaches the size. A
        // chunk with no NUL is taken whole, and the loop then breaks.
        while (pos < cmd.size()) {
            const std::size_t end = cmd.find('\0', pos);
            args.push_back(cmd.substr(pos, end - pos));
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        // Only processes whose first argument contains Xvfb are considered. Any argument equal to
        // the display number is a match, and the last match wins.
        if (args.empty() || args[0].find("Xvfb") == std::string::npos) continue;
        for (const std::string& a : args)
            if (a == number) found = pid;
    }
    closedir(proc);
    return found;
}

}  // namespace

int main() {
    const char* display = std::getenv("DISPLAY");
    auto source = platform::MakeX11ScreenSource();
    platform::ScreenImage image;
    // source is null when it cannot be made on this display; both that case and a missing DISPLAY
    // print how to run the bench and exit 0.
    if (!display || !source) {
        std::printf("no X display with MIT-SHM (DISPLAY=%s): skipped\n"
                    "run e.g.: Xvfb :99 -screen 0 1920x1080x24 & DISPLAY=:99 %s\n",
                    display ? display : "", "screen_light_bench");
        return 0;
    }
    // This first capture both checks that capturing works and fills in the image size for the
    // header line.
    if (!source->Capture(&image)) {
        std::printf("capture failed: skipped\n");
        return 0;
    }
    std::printf("screen %dx%d on %s\n", image.width, image.height, display);

    // The first pass reuses the full-size source. The second replaces it with one that the server
    // samples down to the engine's sample size.
    for (const bool sampled : {false, true}) {
        if (sampled) source = platform::MakeX11ScreenSource({}, effects::kSampleWidth, effects::kSampleHeight);
        if (!source || !source->Capture(&image)) {
            std::printf("%s capture failed\n", sampled ? "sampled" : "full-size");
            continue;
        }
        std::vector<double> capture, reduce;
        effects::ScreenCells cells;
        // 300 samples, each timed in two parts in milliseconds: the capture, and the reduction of
        // the image into cells.
        for (int i = 0; i < 300; ++i) {
            const double t0 = bench::WallSeconds();
            source->Capture(&image);
            const double t1 = bench::WallSeconds();
            effects::ReduceScreen(image, &cells);
            const double t2 = bench::WallSeconds();
            capture.push_back((t1 - t0) * 1000.0);
            reduce.push_back((t2 - t1) * 1000.0);
        }
        // The sum of the two medians. For example, a 2.0 ms capture plus a 0.5 ms reduction gives
        // 2.5 ms, which prints about 400 samples/s back to back.
        const double perSample = bench::Percentile(capture, 0.5) + bench::Percentile(reduce, 0.5);
        std::printf("one sample, %s (%dx%d image): capture %.3f ms median (p95 %.3f), reduce %.3f ms median (p95 %.3f)\n",
                    sampled ? "sampled by the server" : "full size", image.width, image.height,
                    bench::Percentile(capture, 0.5), bench::Percentile(capture, 0.95), bench::Percentile(reduce, 0.5),
                    bench::Percentile(reduce, 0.95));
        std::printf("unpaced, back to back, that would be about %.0f samples/s\n", 1000.0 / perSample);
    }
    // Releases the bench's own source before the engine opens its own.
    source.reset();

    // 0 when no matching Xvfb is found; the server's share is then printed as not found.
    const int server = FindXServer(display);
    effects::ScreenLight light;
    light.StartScreenLight(21, 6);
    light.SetScreenLightActive(true);
    // Lets the engine reach its steady pace before the window starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double w0 = bench::WallSeconds(), c0 = bench::ProcessCpuSeconds();
    const double x0 = server ? bench::OtherProcessCpuSeconds(server) : -1.0;
    const auto s0 = light.SampleCount();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = bench::WallSeconds() - w0, cpu = bench::ProcessCpuSeconds() - c0;
    const double x1 = server ? bench::OtherProcessCpuSeconds(server) : -1.0;
    const auto samples = light.SampleCount() - s0;
    light.Stop();
    // The pace printed is the class constant kSamplePeriodMs; this bench does not call
    // SetSamplePeriod.
    std::printf("screen light, active, 10 s: %.1f samples/s (paced to one per %d ms), %.2f%% of a core in this process\n",
                static_cast<double>(samples) / wall, effects::ScreenLight::kSamplePeriodMs, cpu / wall * 100.0);
    if (server && x0 >= 0 && x1 >= 0)
        std::printf("X server (pid %d) meanwhile: %.2f%% of a core (sampling and the copy into the shared segment)\n", server,
                    (x1 - x0) / wall * 100.0);
    else
        std::printf("X server CPU: not found\n");
    return 0;
}
