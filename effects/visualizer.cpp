/*
 * Runs a capture thread that, while active, drains audio packets from a capture source into an
 * engine and publishes each computed picture into one half of a two-picture atomic array; readers
 * take the half that front_ names. Other threads never touch the source or engine directly: they
 * leave pending settings and the hasPending_ and restartCapture_ flags, which Frame consumes at
 * its start. When inactive, the thread closes the capture and sleeps. The loop ends on Stop or
 * when the engine reports it has faded out, and Start joins such an ended thread before making a
 * new one.
 */
#include "effects/visualizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pthread.h>

namespace effects {

// pictures_ holds two pictures back to back, each kPicturePixels colours long; front_ (0 or 1)
// picks the one readers see.
Visualizer::Visualizer(SourceFactory factory)
    : factory_(std::move(factory)),
      scratch_(kPicturePixels, 0),
      pictures_(new std::atomic<Colour>[2 * kPicturePixels]) {
    // Every pixel starts at 0, so a reader before the first Publish gets colour 0.
    for (int i = 0; i < 2 * kPicturePixels; ++i) pictures_[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
    // packet_ is reused for every packet, and the reserve spares the first packets from growing
    // it.
    packet_.reserve(64 * 1024);
}

Visualizer::~Visualizer() {
    // Stop joins the thread first, so Run no longer uses source_ when it is reset.
    Stop();
    // Before the members its watch may still touch go.
    source_.reset();
}

void Visualizer::Init() {
    // Only the first call does anything.
    if (initialised_) return;
    initialised_ = true;
    {
        std::lock_guard lock(devicesMutex_);
        devices_ = {{L"Default Loopback Device", false}};
    }
    {
        std::lock_guard lock(settingsMutex_);
        pending_ = MusicFrameSettings{};
    }
    // On its next Frame, the thread applies the default settings and opens the capture again.
    hasPending_.store(true);
    restartCapture_.store(true);
}

void Visualizer::Start() {
    std::lock_guard lock(threadMutex_);
    if (running_.load()) return;
    // Assigning a new std::thread over a joinable one would call std::terminate.
    if (thread_.joinable()) thread_.join();  // ended by a fade-out
    engine_.Reset();
    // Without clearing this, Run would leave at once after an earlier Stop.
    stopRequested_.store(false);
    running_.store(true);
    thread_ = std::thread(&Visualizer::Run, this);
}

void Visualizer::Stop() {
    std::lock_guard lock(threadMutex_);
    {
        // Setting the flag under wakeMutex_ keeps WaitFor from checking its predicate and then
        // blocking past this notify.
        std::lock_guard wakeLock(wakeMutex_);
        stopRequested_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Visualizer::SetActive(bool on) {
    {
        std::lock_guard lock(wakeMutex_);
        // Turning on tries the device again, even one that failed before.
        if (!active_.exchange(on) && on) restartCapture_.store(true);
    }
    wake_.notify_all();
}

void Visualizer::ApplySettings(const MusicLightSettings& settings) {
    {
        std::lock_guard lock(settingsMutex_);
        pending_.sensitivity = settings.fore_amplitude;
        pending_.barType = settings.foremode;
        pending_.backType = settings.backmode;
        pending_.backBrightness = settings.backb_right;
    }
    hasPending_.store(true);
    // Unlike ApplyEngineSettings, these four values also make the thread reopen the capture.
    restartCapture_.store(true);
}

void Visualizer::ApplyEngineSettings(const MusicFrameSettings& settings) {
    {
        std::lock_guard lock(settingsMutex_);
        // The record's four values stay as ApplySettings left them.
        const MusicFrameSettings record = pending_;
        pending_ = settings;
        pending_.sensitivity = record.sensitivity;
        pending_.barType = record.barType;
        pending_.backType = record.backType;
        pending_.backBrightness = record.backBrightness;
    }
    hasPending_.store(true);
}

void Visualizer::OnDefaultDeviceChanged(platform::DeviceFlow flow) {
    // Only a change of the Render default resets the list and restarts capture; other flows are
    // ignored.
    if (flow != platform::DeviceFlow::Render) return;
    {
        std::lock_guard lock(devicesMutex_);
        // Entry 0 always stands for whatever the default output is now.
        devices_ = {{L"Default Loopback Device", false}};
    }
    // This can run from the source's watch callback registered in OpenCapture, so it only sets a
    // flag that the capture thread acts on.
    restartCapture_.store(true);
}

std::vector<AudioDeviceEntry> Visualizer::Devices() const {
    std::lock_guard lock(devicesMutex_);
    return devices_;
}

Colour Visualizer::PixelAt(int column, int row) const {
    if (column < 0 || column >= kPictureWidth || row < 0 || row >= kPictureHeight) return 0;
    // The acquire pairs with Publish's release. For example, front 1, row 2, column 3 reads index
    // kPicturePixels + 2 * kPictureWidth + 3.
    const int base = front_.load(std::memory_order_acquire) * kPicturePixels;
    return pictures_[static_cast<std::size_t>(base + row * kPictureWidth + column)].load(std::memory_order_relaxed);
}

// out must have room for kPicturePixels colours, taken from the half named by front_ at entry.
void Visualizer::CopyPicture(Colour* out) const {
    const int base = front_.load(std::memory_order_acquire) * kPicturePixels;
    for (int i = 0; i < kPicturePixels; ++i)
        out[i] = pictures_[static_cast<std::size_t>(base + i)].load(std::memory_order_relaxed);
}

void Visualizer::OpenCapture() {
    // The source is made once and kept across Close and Open, so the watch is registered only
    // once.
    if (!source_) {
        source_ = factory_ ? factory_() : platform::MakePulseLoopbackSource("Keyloom visualizer");
        if (!source_) {
            // clientFailed_ stops Frame from retrying until a restart request clears it.
            clientFailed_ = true;
            return;
        }
        source_->WatchDefaults([this](platform::DeviceFlow flow) { OnDefaultDeviceChanged(flow); });
    }
    platform::AudioFormat format;
    clientOpen_ = source_->Open(platform::SampleType::Float32, &format);
    clientFailed_ = !clientOpen_;
    // capturing_ mirrors clientOpen_ for other threads.
    capturing_.store(clientOpen_);
}

void Visualizer::CloseCapture() {
    // Close reaches the source only when it is open, so the repeated calls from Run's idle loop do
    // nothing to it.
    if (source_ && clientOpen_) source_->Close();
    clientOpen_ = false;
    capturing_.store(false);
}

void Visualizer::Publish() {
    // The back half is the one readers are not using: front 0 gives 1, and front 1 gives 0.
    const int back = 1 - front_.load(std::memory_order_relaxed);
    std::atomic<Colour>* dst = pictures_.get() + back * kPicturePixels;
    for (int i = 0; i < kPicturePixels; ++i) dst[i].store(scratch_[static_cast<std::size_t>(i)], std::memory_order_relaxed);
    // The release store comes after all pixel stores, so a reader that acquires the new index sees
    // the whole picture.
    front_.store(back, std::memory_order_release);
}

void Visualizer::Frame() {
    // The flag is cleared before the copy, so a setting stored after this point raises it again
    // and is applied next frame.
    if (hasPending_.exchange(false)) {
        std::lock_guard lock(settingsMutex_);
        engine_.SetSettings(pending_);
    }
    if (restartCapture_.exchange(false)) {
        CloseCapture();
        // Clearing clientFailed_ lets the next line open the capture even after an earlier
        // failure.
        clientFailed_ = false;
    }
    if (!clientOpen_ && !clientFailed_) OpenCapture();

    bool lost = false;
    // Drains every packet available now; None ends the loop until the next frame.
    while (clientOpen_) {
        platform::AudioPacket packet;
        const platform::PacketStatus status = source_->NextPacket(&packet_, &packet);
        if (status == platform::PacketStatus::None) break;
        if (status == platform::PacketStatus::Lost) {
            lost = true;
            break;
        }
        // A packet marked silent reaches the engine as zeros, whatever NextPacket left in packet_.
        if (packet.silent) std::fill(packet_.begin(), packet_.end(), 0);
        engine_.AddPacket(packet_.data(), packet_.size(), packet.frames);
    }
    if (lost) {
        // The device is gone: release it and let the picture fall to the
        // background instead of repeating the last sound.
        CloseCapture();
        clientFailed_ = true;
        engine_.ClearHistory();
    }

    // A frame is computed and published even with no capture open, so the picture keeps moving
    // toward the background.
    engine_.ComputeFrame(scratch_.data());
    Publish();
    frames_.fetch_add(1, std::memory_order_relaxed);
}

void Visualizer::WaitFor(int ms) {
    // wasActive is read before locking; the wait ends on Stop, on any change of active_ from that
    // value, or after ms, and the predicate absorbs spurious wakeups.
    const bool wasActive = active_.load();
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms),
                   [&] { return stopRequested_.load() || active_.load() != wasActive; });
}

void Visualizer::Run() {
    // The name fits the 16-byte limit, terminator included.
    pthread_setname_np(pthread_self(), "kl-visualizer");
    while (!stopRequested_.load()) {
        if (active_.load()) {
            Frame();
            // A fade-out ends the thread without Stop; running_ then goes false and the next Start
            // joins the thread.
            if (engine_.FadedOut()) break;
            WaitFor(kActiveSleepMs);
        } else {
            CloseCapture();
            WaitFor(kIdleSleepMs);
        }
    }
    // The capture is closed before running_ goes false, so Start never sees a stopped thread with
    // an open source.
    CloseCapture();
    running_.store(false);
}

}  // namespace effects
