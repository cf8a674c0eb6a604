// The engines while no music or screen mode is shown: the audio capture
// thread runs (it always does), the visualizer and the screen light are
// started but inactive. Prints the CPU share of the whole process.
#include <atomic>
#include <cstdio>
#include <thread>

#include "bench_report.h"
#include "bench_util.h"
#include "effects/audio_capture.h"
#include "effects/music_level.h"
#include "effects/screen_light.h"
#include "effects/visualizer.h"

namespace {

// Discards every music level, so the path does its work with nowhere to send the result.
struct NoSink : effects::MusicLevelSink {
    void SendMusicLevel(int) override {}
};

// Takes the capture thread's callbacks. Packets that carry samples are counted, and every call,
// with or without samples, goes on to the music-level path. Format records that a format arrived.
// Both fields are atomic because the capture thread writes them while main reads them.
struct Owner {
    std::atomic<long> packets{0};
    std::atomic<bool> format{false};
    void Samples(const std::int16_t* s, std::size_t n, int bpf, int bits, int ch) {
        if (s) ++packets;
        path->OnMusicSamples(s, n, bpf, bits, ch);
    }
    void Format(const platform::AudioFormat&) { format = true; }
    // Must be set before capture.Start, because Samples dereferences it on the capture thread.
    effects::MusicLevelPath* path;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    NoSink sink;
    effects::MusicLevelPath path(sink);  // disabled: the lighting page is not showing music
    Owner owner;
    owner.path = &path;
    effects::AudioCapture::Proxy<Owner> proxy(owner, nullptr, &Owner::Samples, &Owner::Format);
    effects::AudioCapture capture;
    capture.SetPollInterval(33);
    capture.Start(&proxy);

    effects::Visualizer vis;
    vis.Init();
    vis.Start();
    effects::ScreenLight light;
    light.StartScreenLight(21, 6);

    std::this_thread::sleep_for(std::chrono::seconds(3));  // connections made, first reads done
    // True only when a format callback has arrived and capture is still running; otherwise the
    // header says the audio ran without a sound server.
    const bool audio = owner.format.load() && capture.IsRunning();

    // Packets per second is the count difference over wall time. CPU share is process CPU seconds
    // over wall seconds times 100, so 0.02 s of CPU in 20 s gives 0.1%, within the 0.2% limit. The
    // label's trailing colon is dropped to form the report name.
    auto measure = [&](const char* what) {
        const long p0 = owner.packets.load();
        const double w0 = bench::WallSeconds(), c0 = bench::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = bench::WallSeconds() - w0, cpu = bench::ProcessCpuSeconds() - c0;
        std::printf("%-58s %6.1f packets/s, process CPU %.3f%% of a core\n", what,
                    static_cast<double>(owner.packets.load() - p0) / wall, cpu / wall * 100.0);
        std::string figure = what;
        if (!figure.empty() && figure.back() == ':') figure.pop_back();
        benchreport::AtMost(figure + ": process CPU", cpu / wall * 100.0, "% core", 0.2);
    };
    std::printf("idle engines, %d s each (visualizer and screen light started, inactive); audio %s\n", seconds,
                audio ? "from the sound server" : "without a sound server");
    measure("audio capture active (levels computed and dropped):");
    // The second window measures the same process with capture set inactive, so the two lines can
    // be compared.
    capture.SetActive(false);
    measure("audio capture inactive (the music-level path is off):");
    std::printf("target: under 0.2%% of a core\n");
    // Stops in the reverse order of starting. capture is declared after owner and path, so it is
    // destroyed before the objects its thread calls into.
    light.Stop();
    vis.Stop();
    capture.Stop();
    return 0;
}
