#include "app/pages/macro_recorder.h"

#include <algorithm>
#include <map>

#include "app/key_names.h"
#include "app/program_messages.h"
#include "tavri/host.h"

namespace macrorec {

namespace {

// Keypad scan codes (without the E0 prefix) -> the keypad's virtual keys, so
// keypad 7 records as keypad 7 even when Num Lock made it Home.
const std::map<std::uint32_t, int> kKeypadByScan = {
    {71, 103}, {72, 104}, {73, 105}, {75, 100}, {76, 101}, {77, 102},
    {79, 97},  {80, 98},  {81, 99},  {82, 96},  {83, 110},
};
constexpr std::uint32_t kScanEnter = 28;
constexpr int kVkKeypadEnter = 108;

const std::map<int, const wchar_t*> kOwnNames = {
    {16, L"Shift"}, {160, L"Shift"}, {17, L"Ctrl"}, {162, L"Ctrl"},
    {18, L"Alt"}, {164, L"Alt"}, {161, L"RShift"}, {163, L"RCtrl"},
    {165, L"RAlt"}, {19, L"Pause"}, {44, L"Print Screen"}, {91, L"Windows"},
    {92, L"RWindows"}, {93, L"Application"}, {108, L"Num Enter"}, {144, L"Num Lock"},
    {166, L"Web-Backward"}, {167, L"Web-Forward"}, {168, L"Web-Refresh"}, {169, L"Web-Stop"},
    {170, L"Web-Search"}, {171, L"Web-Favorites"}, {172, L"Web-Home"}, {173, L"Vol Mute"},
    {174, L"Vol Down"}, {175, L"Vol Up"}, {176, L"Next Track"}, {177, L"Prev Track"},
    {178, L"Stop"}, {179, L"Play/Pause"}, {180, L"EMail"}, {181, L"Multimedia"},
    {182, L"My Computer"}, {183, L"Calculator"},
};

}  // namespace

static_assert(sizeof(LPARAM) >= 8, "a packed hook record needs 60 bits");

LPARAM PackHookRecord(const platform::KeyHookRecord& r) {
    const std::uint64_t v = (static_cast<std::uint64_t>(r.vkCode & 0xFF)) |
                            (static_cast<std::uint64_t>(r.scanCode & 0xFFF) << 8) |
                            (static_cast<std::uint64_t>(r.flags & 0xFF) << 20) |
                            (static_cast<std::uint64_t>(r.time) << 28);
    return static_cast<LPARAM>(v);
}

platform::KeyHookRecord UnpackHookRecord(LPARAM packed) {
    const auto v = static_cast<std::uint64_t>(packed);
    platform::KeyHookRecord r;
    r.vkCode = static_cast<std::uint32_t>(v & 0xFF);
    r.scanCode = static_cast<std::uint32_t>((v >> 8) & 0xFFF);
    r.flags = static_cast<std::uint32_t>((v >> 20) & 0xFF);
    r.time = static_cast<std::uint32_t>(v >> 28);
    return r;
}

int NormalizedVirtualKey(const platform::KeyHookRecord& r) {
    if (!(r.flags & platform::kHookFlagExtended)) {
        if (auto it = kKeypadByScan.find(r.scanCode); it != kKeypadByScan.end()) return it->second;
    } else if (r.scanCode == kScanEnter) {
        return kVkKeypadEnter;
    }
    return static_cast<int>(r.vkCode);
}

int SidedVirtualKey(int vk) {
    switch (vk) {
    case 16: return 160;
    case 17: return 162;
    case 18: return 164;
    default: return vk;
    }
}

CString RecordingKeyName(int vk) {
    if (auto it = kOwnNames.find(vk); it != kOwnNames.end()) return it->second;
    CString name = keynames::LayoutKeyName(static_cast<unsigned>(vk));
    // A record must say which key it is even where the layout has no name
    // for the code (keypad Enter's 108 has no scan code of its own).
    if (name.IsEmpty()) name.Format(L"Key %d", vk);
    return name;
}

CString MouseButtonName(int button) {
    switch (button) {
    case 1: return L"mouse_left";
    case 2: return L"mouse_middle";
    case 3: return L"mouse_right";
    case 4: return L"mouse_button4";
    case 5: return L"mouse_button5";
    default: return CString();
    }
}

int MouseButtonVirtualKey(int button) {
    switch (button) {
    case 1: return 0x01;  // VK_LBUTTON
    case 2: return 0x04;  // VK_MBUTTON
    case 3: return 0x02;  // VK_RBUTTON
    default: return 0;
    }
}

bool IsMediaVirtualKey(int vk) { return vk >= 166 && vk <= 183; }

void Recorder::Start(int mode, int fixedDelay) {
    mode_ = (mode == kDelayNone || mode == kDelayFixed) ? mode : kDelayMeasured;
    fixedDelay_ = fixedDelay;
    havePrevious_ = false;
    previousTime_ = 0;
    held_.clear();
    recording_ = true;
}

void Recorder::Stop() {
    recording_ = false;
    havePrevious_ = false;
    held_.clear();
}

LRESULT Recorder::OnHookKey(unsigned message, const platform::KeyHookRecord& record, RecordedKey& out, bool& add) {
    add = false;
    bool press = false;
    if (message == platform::kWmKeyDown || message == platform::kWmSysKeyDown) press = true;
    else if (message != platform::kWmKeyUp && message != platform::kWmSysKeyUp) return 1;
    if (!recording_) return 0;
    int vk = NormalizedVirtualKey(record);
    if (vk == 0) return 1;
    vk = SidedVirtualKey(vk);
    if (IsMediaVirtualKey(vk)) return 1;
    if (press) {
        if (!held_.insert(vk).second) return 1;  // auto-repeat
    } else {
        held_.erase(vk);
    }

    // The time since the previous event, from the events' own times so the
    // way to the UI thread adds nothing; wraps with the 32-bit clock.
    int measured = 0;
    if (havePrevious_) {
        const std::uint32_t elapsed = record.time - previousTime_;
        measured = static_cast<int>(std::min<std::uint32_t>(elapsed, kMaxMeasuredDelay));
    }
    havePrevious_ = true;
    previousTime_ = record.time;

    out = RecordedKey{};
    out.name = RecordingKeyName(vk);
    out.type = press ? kRecordKeyDown : kRecordKeyUp;
    out.code = vk;
    if (mode_ == kDelayMeasured) out.previousDelay = measured;
    else if (mode_ == kDelayFixed) out.previousDelay = fixedDelay_;
    add = true;
    return 1;
}

bool HookSink::OnHookKey(unsigned message, const platform::KeyHookRecord& record) {
    if (!active_.load()) return false;
    // Posting never waits for the UI thread; a window that is gone lets the
    // key through rather than lose it.
    return ::PostMessageW(window_, UM_HOOK_KEY, message, PackHookRecord(record)) != 0;
}

}  // namespace macrorec
