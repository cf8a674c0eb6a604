/*
 * Runs a loopback capture of the default playback device on a thread of its own and hands 16-bit
 * PCM to an IProxy: Format each time a source opens, Data for each packet (or an empty Data when a
 * poll found none), and Stopped when the thread ends. Start and Stop are serialised by
 * threadMutex_. SetActive, Stop and changes of the default render device wake the thread through
 * wakeMutex_ and wake_. While inactive the source is closed, and it is reopened on the current
 * default when activity returns.
 */
#include "effects/audio_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pthread.h>

namespace effects {

AudioCapture::AudioCapture(SourceFactory factory) : factory_(std::move(factory)) {}

AudioCapture::~AudioCapture() { Stop(); }

// Keeps the poll between 1 and 10000 ms: 0 becomes 1, 20000 becomes 10000.
void AudioCapture::SetPollInterval(int ms) { pollMs_.store(std::clamp(ms, 1, 10000)); }

bool AudioCapture::Start(IProxy* proxy) {
    std::lock_guard lock(threadMutex_);
    // running_ is cleared only at the end of Run, so a thread that ended on its own still has to
    // be joined before thread_ is reassigned; assigning to a joinable std::thread terminates the
    // program.
    if (running_.load() || !proxy) return false;
    if (thread_.joinable()) thread_.join();  // a thread that ended on its own
    stopRequested_.store(false);
    restart_.store(false);
    running_.store(true);
    thread_ = std::thread(&AudioCapture::Run, this, proxy);
    return true;
}

void AudioCapture::Stop() {
    std::lock_guard lock(threadMutex_);
    {
        // The flag is set under wakeMutex_ so the thread cannot test its wait predicate, miss this
        // store and then sleep through the notification.
        std::lock_guard wakeLock(wakeMutex_);
        stopRequested_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AudioCapture::SetActive(bool on) {
    {
        std::lock_guard lock(wakeMutex_);
        active_.store(on);
    }
    wake_.notify_all();
}

bool AudioCapture::OpenSource(platform::LoopbackSource& source, IProxy* proxy) {
    platform::AudioFormat mix;
    // Samples are asked for as Int16; the mix format reported is turned into the PCM16 format
    // whose blockAlign and channels every Data call uses.
    if (!source.Open(platform::SampleType::Int16, &mix)) return false;
    format_ = platform::Pcm16Format(mix);
    proxy->Format(format_);
    return true;
}

void AudioCapture::Run(IProxy* proxy) {
    pthread_setname_np(pthread_self(), "kl-audio");
    std::unique_ptr<platform::LoopbackSource> source =
        factory_ ? factory_() : platform::MakePulseLoopbackSource("Keyloom audio capture");
    if (source) {
        source->WatchDefaults([this](platform::DeviceFlow flow) {
            // Only render-device changes matter; the flag makes the loop reopen on the new
            // default.
            if (flow != platform::DeviceFlow::Render) return;
            {
                std::lock_guard lock(wakeMutex_);
                restart_.store(true);
            }
            wake_.notify_all();
        });
    }

    // Opened at once when active, as the thread starts; otherwise when it
    // becomes active.
    bool ok = source && (!active_.load() || OpenSource(*source, proxy));
    // Cleared at each open and set by the first packet; a lost stream is reopened only if this is
    // true.
    bool deliveredSinceOpen = false;
    while (ok && !stopRequested_.load()) {
        if (!active_.load()) {
            source->Close();
            {
                std::unique_lock lock(wakeMutex_);
                wake_.wait(lock, [this] { return stopRequested_.load() || active_.load(); });
            }
            if (stopRequested_.load()) break;
            restart_.store(true);  // reopen on whatever the default is now
        }
        // exchange clears the flag, so several changes before the next pass give one reopen.
        if (restart_.exchange(false)) {
            ok = OpenSource(*source, proxy);
            deliveredSinceOpen = false;
            if (!ok) break;
        }

        bool any = false;
        // Drains every packet the source has ready before the thread waits again.
        for (;;) {
            platform::AudioPacket packet;
            const platform::PacketStatus status = source->NextPacket(&bytes_, &packet);
            if (status == platform::PacketStatus::None) break;
            if (status == platform::PacketStatus::Lost) {
                // A device that went away is usually replaced by a new default
                // at once: try that once. A stream that dies again before it
                // delivered anything ends the thread instead of spinning.
                ok = deliveredSinceOpen && OpenSource(*source, proxy);
                deliveredSinceOpen = false;
                break;
            }
            any = true;
            deliveredSinceOpen = true;
            // Capped at the buffer: 100 frames at blockAlign 4 gives 400 bytes, 200 samples.
            const std::size_t bytes =
                std::min(bytes_.size(), packet.frames * static_cast<std::size_t>(format_.blockAlign));
            if (bytes == 0) continue;
            // Rounded up: 401 bytes give 201 samples, and the last one's high byte stays at the
            // zero stored before the copy.
            samples_.resize((bytes + 1) / 2);
            if (packet.silent) {
                std::fill(samples_.begin(), samples_.end(), 0);
            } else {
                samples_.back() = 0;  // an odd byte count leaves half a sample
                std::memcpy(samples_.data(), bytes_.data(), bytes);
            }
            proxy->Data(samples_.data(), samples_.size(), format_.blockAlign, 16, format_.channels);
        }
        if (!ok) break;
        // An empty Data call tells the proxy this poll brought nothing.
        if (!any) proxy->Data(nullptr, 0, format_.blockAlign, 16, format_.channels);

        std::unique_lock lock(wakeMutex_);
        // Sleeps for the poll interval, but wakes early on stop, a device change or deactivation.
        wake_.wait_for(lock, std::chrono::milliseconds(pollMs_.load()),
                       [this] { return stopRequested_.load() || restart_.load() || !active_.load(); });
    }

    if (source) source->Close();
    source.reset();
    // running_ is cleared only after Stopped, so Start cannot begin a new thread while this one
    // still uses the proxy.
    proxy->Stopped();
    running_.store(false);
}

}  // namespace effects
