/*
 * Samples the screen on a thread of its own and publishes a grid of colours that any thread reads
 * through GridColour. StartScreenLight sets the matrix size and starts the thread if it is not
 * running. SetScreenLightActive wakes the thread, and the source is released while it is inactive.
 * Each active pass makes the source if there is none, captures the screen, reduces it to cells,
 * spreads the cells over the grid, stores each entry in its own atomic, and waits out the sample
 * period.
 */
#include "effects/screen_light.h"

#include <algorithm>

#include <pthread.h>

namespace effects {

ScreenLight::ScreenLight(SourceFactory factory) : factory_(std::move(factory)) {
    for (auto& c : shared_) c.store(0, std::memory_order_relaxed);
}

ScreenLight::~ScreenLight() { Stop(); }

bool ScreenLight::StartScreenLight(int columns, int rows) {
    if (columns < 1 || rows < 1) return false;
    // The size is stored even when the thread is already running, so a later call resizes what it
    // fills; 40 columns become 32.
    columns_.store(std::min(columns, kGridColumns));
    rows_.store(std::min(rows, kGridRowsPerColumn));
    std::lock_guard lock(threadMutex_);
    if (running_.load()) return true;  // the lighting set-up runs again at every reload
    if (thread_.joinable()) thread_.join();
    stopRequested_.store(false);
    running_.store(true);
    thread_ = std::thread(&ScreenLight::Run, this);
    return true;
}

void ScreenLight::SetScreenLightActive(bool on) {
    {
        std::lock_guard lock(wakeMutex_);
        active_.store(on);
    }
    wake_.notify_all();
}

void ScreenLight::Stop() {
    std::lock_guard lock(threadMutex_);
    {
        std::lock_guard wakeLock(wakeMutex_);
        stopRequested_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Colour ScreenLight::GridColour(int column, int row) const {
    // Out of range gives black. Entries are loaded one by one, so a reader may get entries from
    // two different samples.
    if (column < 0 || column >= kGridColumns || row < 0 || row >= kGridRowsPerColumn) return 0;
    return shared_[static_cast<std::size_t>(column * kGridRowsPerColumn + row)].load(std::memory_order_relaxed);
}

void ScreenLight::WaitFor(std::chrono::steady_clock::time_point until, bool wasActive) {
    std::unique_lock lock(wakeMutex_);
    // The wait returns early when active_ differs from wasActive: an active thread wakes on
    // deactivation, an idle one on activation.
    wake_.wait_until(lock, until, [&] { return stopRequested_.load() || active_.load() != wasActive; });
}

void ScreenLight::Sample() {
    platform::ScreenImage image;
    if (!source_->Capture(&image)) {
        // A failed capture drops the source, so the next pass makes a new one after the idle
        // sleep.
        source_.reset();
        WaitFor(std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleSleepMs), true);
        return;
    }
    // A screen known to be as it was gives the cells of the last copy again.
    if (!image.unchanged) {
        ReduceScreen(image, &cells_);
        copies_.fetch_add(1, std::memory_order_relaxed);
    }
    // Runs even for an unchanged screen, so a new column or row count takes effect at once.
    FillGrid(cells_, columns_.load(), rows_.load(), &grid_);
    for (std::size_t i = 0; i < grid_.size(); ++i) shared_[i].store(grid_[i], std::memory_order_relaxed);
    samples_.fetch_add(1, std::memory_order_relaxed);
}

void ScreenLight::Run() {
    pthread_setname_np(pthread_self(), "kl-screen");
    using Clock = std::chrono::steady_clock;
    while (!stopRequested_.load()) {
        if (!active_.load()) {
            source_.reset();  // no shared segment or connection kept while idle
            WaitFor(Clock::now() + std::chrono::milliseconds(kIdleSleepMs), false);
            continue;
        }
        const Clock::time_point start = Clock::now();
        if (!source_) source_ = factory_ ? factory_() : platform::MakeX11ScreenSource({}, kSampleWidth, kSampleHeight);
        if (!source_) {
            WaitFor(start + std::chrono::milliseconds(kIdleSleepMs), true);
            continue;
        }
        Sample();
        // The period is counted from the pass's start, so capture time is part of it.
        WaitFor(start + std::chrono::milliseconds(samplePeriodMs_.load()), true);
    }
    source_.reset();
    running_.store(false);
}

}  // namespace effects
