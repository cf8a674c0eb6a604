// Recording a macro from key events in the shape of a low-level keyboard
// hook: which events become records, how keys are named and normalised, and
// the delays between them. No window here: the page feeds the events and
// shows what comes out; the bench and the tests drive it directly.
//
// The capture sink runs on the filter's thread and never waits for the UI
// thread: it posts each record to the window (UM_HOOK_KEY, the record packed
// into lParam) and decides on its own side that the key goes no further.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "platform/key_hook.h"
#include "tavri/types.h"

namespace macrorec {

// Delay modes of a macro (its delay_type).
enum DelayMode : int { kDelayMeasured = 1, kDelayNone = 2, kDelayFixed = 3 };
constexpr int kDefaultFixedDelay = 10;
constexpr int kMaxMeasuredDelay = 31000;
// Record types.
constexpr int kRecordKeyDown = 2;
constexpr int kRecordKeyUp = 3;
// A step that only waits its delay (entered by hand).
constexpr int kRecordPause = 1;
// The delay field takes four digits.
constexpr int kMaxInsertedDelay = 9999;

// A hook record in one lParam and back: virtual key (8 bits), scan code
// (12 bits), flags (8 bits) and time (32 bits). Zero stands for no record.
LPARAM PackHookRecord(const platform::KeyHookRecord& record);
platform::KeyHookRecord UnpackHookRecord(LPARAM packed);

// The virtual key to record: keypad keys by their scan code whatever Num
// Lock says, keypad Enter as 108; the record's own code otherwise.
int NormalizedVirtualKey(const platform::KeyHookRecord& record);
// The generic Shift, Ctrl and Alt as their left keys.
int SidedVirtualKey(int virtualKey);
// The name a recorded key gets: the layout's name with the recorder's own
// names for modifiers, media keys and a few others on top.
CString RecordingKeyName(int virtualKey);
// The names edit 213's capture gives mouse buttons 1 (left) to 5.
CString MouseButtonName(int button);
// The virtual key a step of mouse button 1 (left), 2 (middle) or 3 (right)
// keeps as its value; 0 for another button.
int MouseButtonVirtualKey(int button);
// Media and browser keys: swallowed while recording, never recorded.
bool IsMediaVirtualKey(int virtualKey);

// One record to append, and the delay to put on the record before it.
struct RecordedKey {
    CString name;
    int type = 0;
    int code = 0;
    // Written into the list's last record when nonzero (mode 1 or 3).
    int previousDelay = 0;
};

class Recorder {
public:
    void Start(int mode, int fixedDelay);
    void Stop();
    bool Recording() const { return recording_; }
    int Mode() const { return mode_; }

    // One hook event. Returns the hook's result (1: the key goes no further)
    // and fills `out` when a record is to be appended.
    LRESULT OnHookKey(unsigned message, const platform::KeyHookRecord& record, RecordedKey& out, bool& add);

private:
    bool recording_ = false;
    int mode_ = kDelayMeasured;
    int fixedDelay_ = kDefaultFixedDelay;
    bool havePrevious_ = false;
    std::uint32_t previousTime_ = 0;
    std::set<int> held_;
};

// The system-wide capture's sink: while active, every key is posted to the
// window and kept from going any further.
class HookSink : public platform::KeyCaptureSink {
public:
    explicit HookSink(HWND window) : window_(window) {}
    bool OnHookKey(unsigned message, const platform::KeyHookRecord& record) override;
    void Deactivate() { active_ = false; }

private:
    HWND window_;
    std::atomic<bool> active_{true};
};

}  // namespace macrorec
