/*
 * Registers the two test controls with the control factory and gives TestButton and TestDialog
 * their recording behaviour. TestDialog can also run a script of steps, one per posted kStep
 * message, with optional timed waits between them. The file sets up the host once for the whole
 * test program and supplies the helpers that open windows and pump the host's queue. Its input
 * helpers feed synthesised mouse and key events, and a pixel helper reads back the painted
 * surface. Skin files are written under a private name in the skin folder and then renamed into
 * place.
 */
#include "toolkit_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "tests/support/test_support.h"

namespace tktest {

TAVRI_REGISTER_CONTROL(TestButton, "TestButton", kFactoryBoth,
                       new TestButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(TestPanel, "TestPanel", kFactoryBoth, new TestPanel(parent, id, rect, visible))

TestButton::TestButton(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MControlFont(parent, id, rect, text, visible, enabled, 1) {}

// Counts every paint, so tests can tell whether a repaint request actually reached the UI thread.
void TestButton::DrawControl(HDC& hdc, CRect) {
    ++draws;
    Graphics& g = *hdc;
    if (m_imageInfo) {
        // The skin strip has four frames: frame 3 is shown while disabled, otherwise the frame is
        // the current state (0 rest, 1 hover, 2 pressed).
        const int frame = !m_enabled ? 3 : state;
        MRender::DrawImageFrame(g, m_imageInfo, m_rect, frame, 4);
    } else {
        g.FillRect(m_rect, color);
    }
    if (!m_title.empty()) g.DrawString(m_title, GetTextFontObject(), m_rect, StringFormat(1, 4), m_textColor);
}

int TestButton::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    // While a press that began inside is held, the button stays pressed (2) even when the pointer
    // leaves, and the value returned still reports whether the pointer is inside.
    const int next = m_pressedInside ? 2 : inside;
    // Repaints only when the state actually changes, so plain moves inside the button cause no
    // paints.
    if (next != state) {
        state = next;
        UpdateControl();
    }
    return inside;
}

int TestButton::OnControlLButtonDown(UINT, CPoint pt) {
    ++downs;
    lastPoint = pt;
    state = 2;
    UpdateControl();
    // Reports code 1 to the parent before onClick runs, so a test's onClick sees the press already
    // recorded.
    SendMessageW(1, 0, 0);
    if (onClick) onClick();
    return 1;
}

int TestButton::OnControlLButtonUp(UINT, CPoint pt) {
    ++ups;
    lastPoint = pt;
    const bool inside = m_rect.PtInRect(pt);
    state = inside ? 1 : 0;
    UpdateControl();
    // Code 2 is reported only when the release lands inside the button; releasing outside just
    // resets the state to 0.
    if (inside) SendMessageW(2, 0, 0);
    return 1;
}

int TestButton::OnControlLButtonDblClk(UINT, CPoint pt) {
    ++dbls;
    lastPoint = pt;
    return 1;
}

int TestButton::OnControlRButtonDown(UINT, CPoint pt) {
    ++rdowns;
    lastPoint = pt;
    return 1;
}

int TestButton::OnControlKeyDown(UINT key, UINT, UINT modifier) {
    lastKey = key;
    lastModifier = modifier;
    // Tests set handleKeys to 0 to leave the key unhandled and let it travel on.
    return handleKeys;
}

int TestButton::OnControlScroll(int, UINT direction, CPoint) {
    ++scrolls;
    // lastDirection starts at 9, so a test can tell that no scroll arrived at all.
    lastDirection = direction;
    return handleScroll;
}

int TestButton::OnControlTimer() {
    ++ticks;
    if (onTick) onTick();
    return 1;
}

void TestPanel::InitControl(PaintManager* manager) {
    // The base panel is set up first, and only then are its scroll bars created.
    MPanel::InitControl(manager);
    InitScrollBar();
}

void TestDialog::InitUI(CRect clientRect) {
    if (build) build(*this, clientRect);
}

// Posts step 0; each step then posts the next, so every step runs from the queue after the
// previous step's input has been handled.
void TestDialog::RunScript() { PostMessageW(kStep, 0, 0); }

void TestDialog::Wait(int ms) {
    waiting = true;
    // Setting waiting tells OnWindowMessage not to post the next step; the kWaitTimer handler
    // posts it instead.
    SetTimer(kWaitTimer, static_cast<UINT>(ms));
}

void TestDialog::Again(int ms) {
    Wait(ms);
    // repeat is set after Wait, which leaves it alone, so the timer re-posts this same index.
    repeat = true;
}

LRESULT TestDialog::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kStep) {
        const std::size_t i = wParam;
        // The handle is kept before the step runs because a step may close the window, for example
        // by ending a modal loop.
        const HWND self = m_hWnd;
        waiting = false;
        // Both flags are cleared first, so only a Wait or Again from this step counts.
        repeat = false;
        // An index at or beyond the script's end runs nothing, which is what happens when the last
        // step calls Wait.
        if (i < script.size()) script[i]();
        if (!::IsWindow(self)) return 0;
        // Example: with three steps, step 1 calling Wait(50) stores 2; step 1 calling Again(50)
        // stores 1.
        if (waiting) waitNext = repeat ? i : i + 1;
        else if (i + 1 < script.size()) ::PostMessageW(self, kStep, i + 1, 0);
        return 0;
    }
    if (msg == WM_TIMER && wParam == kWaitTimer) {
        // The timer is killed first, so each Wait or Again produces exactly one step.
        KillTimer(kWaitTimer);
        PostMessageW(kStep, waitNext, 0);
        return 0;
    }
    if (onWindowMessage) {
        // A non-zero result from the test's hook consumes the message; zero passes it on to
        // MDialog.
        if (const LRESULT r = onWindowMessage(msg, wParam, lParam)) return r;
    }
    return MDialog::OnWindowMessage(msg, wParam, lParam);
}

LRESULT TestDialog::OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) {
    notes.push_back(Note{controlId, code, wParam, lParam});
    return 1;
}

LRESULT TestDialog::OnClose() {
    ++closes;
    // A closeResult of 0 turns the close request down, and the window stays open.
    return closeResult;
}

LRESULT TestDialog::OnLButtonDown(UINT, CPoint) {
    order.push_back(1);
    // Returns 0 so the press continues past this hook; order only records that the hook saw it.
    return 0;
}

void HostEnvironment::SetUp() {
    // ctest sets the platform; these defaults also let the program run alone.
    const std::string runtime = testsupport::RuntimeDir();
    const std::string screen = testsupport::SourceDir() + "/tests/toolkit/offscreen.json";
    // The final 0 keeps any value already in the environment, so settings made by ctest win over
    // these defaults.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 0);
    setenv("KEYLOOM_PROGRAM_DIR", runtime.c_str(), 0);
    // Static so the runtime directory stays for the whole program and is removed only at exit.
    static testsupport::TempDir runtimeDir;
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 0);
    // argc and argv are static so they stay valid after SetUp returns.
    static int argc = 1;
    static char name[] = "toolkit_tests";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(HostInitialize(argc, argv)) << "the tests need QT_QPA_PLATFORM=offscreen";
}

void HostEnvironment::TearDown() { HostShutdown(); }

namespace {
// Registered during static initialisation, so SetUp runs before the first test and TearDown after
// the last; gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const g_host = ::testing::AddGlobalTestEnvironment(new HostEnvironment);
}

HWND Open(MWindow& window, CRect rect, DWORD style, DWORD exStyle, HWND owner) {
    HWND hwnd = window.Create(owner, L"Test Window", style, exStyle, rect);
    // Pumps briefly so the new window's first queued messages are handled before the test looks at
    // it.
    Pump(10);
    return hwnd;
}

void Pump(int ms) { HostTestPump(ms); }

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) { return HostTestPumpUntil(done, timeoutMs); }

bool Painted(HWND hwnd) {
    // Waits until at least one paint has happened and none is still pending.
    return PumpUntil([hwnd] { return HostTestPaintCount(hwnd) > 0 && !HostTestPaintPending(hwnd); });
}

void Move(HWND hwnd, int x, int y) {
    HostTestMouse(hwnd, TestMouse::Move, x, y);
    Pump(5);
}

void Click(HWND hwnd, int x, int y) {
    // Clears the click history first, so two Click calls in quick succession are never taken as a
    // double click.
    HostTestForgetClicks();
    // The move comes before the press so the control under the point sees hover first, as real
    // input would.
    HostTestMouse(hwnd, TestMouse::Move, x, y);
    HostTestMouse(hwnd, TestMouse::LeftDown, x, y);
    HostTestMouse(hwnd, TestMouse::LeftUp, x, y);
    Pump(10);
}

void Key(HWND hwnd, UINT vk, int modifiers) {
    HostTestKey(hwnd, vk, true, modifiers);
    HostTestKey(hwnd, vk, false, modifiers);
    Pump(10);
}

ARGB PixelAt(HWND hwnd, int x, int y) { return HostTestSurface(hwnd).GetPixel(x, y); }

bool Near(ARGB a, ARGB b, int tolerance) {
    // All four bytes are compared, alpha included. Example: 0xFF2BB0E8 against 0xFF30B0E0 differs
    // by 5 and 8, which still passes at tolerance 8.
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

namespace {

std::string SkinPath(const CString& name) {
    std::string path = CString(PaintManager::GetSkinFolder() + name).ToUtf8();
    // The skin folder may use backslashes; std::filesystem here needs forward slashes.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Same folder (so the rename is atomic) and same extension (the format
// follows it), a name no other process uses.
std::string PrivatePath(const CString& name) {
    const std::filesystem::path final(SkinPath(name));
    // Example: for "std_tab.png" with pid 1234, the private file is ".tmp1234-std_tab.png" in the
    // skin folder.
    return (final.parent_path() / (".tmp" + std::to_string(::getpid()) + "-" + final.filename().string())).string();
}

bool MoveIntoPlace(const std::string& from, const CString& name) {
    std::error_code ec;
    std::filesystem::rename(from, SkinPath(name), ec);
    // On a failed rename the private file is deleted, so it is not left behind in the shared
    // folder.
    if (ec) std::filesystem::remove(from, ec);
    return !ec;
}

}  // namespace

bool SaveSkinPicture(const Image& image, const CString& name) {
    const std::string tmp = PrivatePath(name);
    // The rename happens only if the picture was saved in full.
    return image.Save(CString::FromUtf8(tmp)) && MoveIntoPlace(tmp, name);
}

bool SaveSkinBytes(const CString& name, const std::string& bytes) {
    const std::string tmp = PrivatePath(name);
    {
        std::ofstream out(tmp, std::ios::binary);
        out << bytes;
        // The write is checked while the stream is still open; leaving the block closes the file
        // before the rename.
        if (!out) return false;
    }
    return MoveIntoPlace(tmp, name);
}

}  // namespace tktest
