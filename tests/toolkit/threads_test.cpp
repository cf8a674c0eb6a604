// The thread rule: repaint requests, visibility, enabling, titles and a
// control's own guarded setters may come from a worker while the UI thread
// paints; once the UI thread destroys the window, such calls are ignored.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "toolkit_fixture.h"

using namespace tktest;

namespace {

// A swatch whose colour a worker sets, the way the keyboard view's per-key
// setters are used: data under the control's lock, repaint through
// UpdateControl.
class Swatch : public MControlFont {
public:
    Swatch(MObject* parent, UINT id, CRect rect, int visible) : MControlFont(parent, id, rect, L"", visible, 1, 1) {}
    void DrawControl(HDC& hdc, CRect) override {
        ARGB c;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            c = m_color;
        }
        hdc->FillRect(m_rect, c);
        ++draws;
    }
    // Safe from any thread; false when the swatch no longer exists.
    bool SetColor(ARGB color) {
        AnyThreadCall call(this);
        if (!call) return false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_color = color;
        }
        UpdateControl();
        return true;
    }
    std::atomic<int> draws{0};

private:
    std::mutex m_lock;
    ARGB m_color = 0xFF000000;
};
TAVRI_REGISTER_CONTROL(Swatch, "ThreadSwatch", kFactoryBoth, new Swatch(parent, id, rect, visible))

struct Board {
    TestDialog dlg;
    std::vector<Swatch*> swatches;
    HWND hwnd = nullptr;
    void Build() {
        dlg.build = [this](TestDialog& d, CRect) {
            for (UINT i = 0; i < 4; ++i)
                swatches.push_back(d.Make<Swatch>(L"ThreadSwatch", 100 + i, CRect(10 + 40 * i, 10, 40 + 40 * i, 40)));
        };
        hwnd = Open(dlg, CRect(100, 100, 300, 200));
    }
};

}  // namespace

TEST(Threads, WorkerCallsReachTheUiThreadAndStopAtDestruction) {
    Board b;
    b.Build();
    ASSERT_NE(b.hwnd, nullptr);
    ASSERT_TRUE(Painted(b.hwnd));

    // The program's order: its worker stops touching controls before the
    // window goes (a control pointer is not a handle; once freed, calling
    // it is undefined). What the toolkit guarantees is that calls already
    // carried to the UI thread find nothing once the window is gone, and
    // that window-handle calls are ignored.
    std::atomic<bool> stopControls{false}, stop{false}, destroyed{false};
    std::atomic<int> rounds{0}, handleRounds{0};
    std::thread worker([&] {
        const HWND h = b.hwnd;
        for (int i = 0; !stop.load(); ++i) {
            if (!stopControls.load()) {
                for (Swatch* s : b.swatches) {
                    s->SetColor(0xFF000000u | static_cast<ARGB>(i & 0xFFFFFF));
                    s->UpdateControl();
                    s->SetTitle(CString::Formatted(L"%d", i));
                }
                b.swatches[1]->SetVisible(i & 1);
                b.swatches[2]->SetEnabled(i & 1);
                ++rounds;
            } else if (destroyed.load()) {
                ++handleRounds;
            }
            InvalidateRect(h, nullptr, 0);
            EnableWindow(h, 1);
            ShowWindow(h, SW_SHOWNOACTIVATE);
            std::this_thread::yield();
        }
    });

    // The UI thread paints while the worker hammers.
    EXPECT_TRUE(PumpUntil([&] { return rounds.load() > 200 && b.swatches[0]->draws.load() > 5; }, 5000));
    EXPECT_TRUE(::IsWindow(b.hwnd));
    // The worker leaves the controls alone; its last calls are still queued.
    stopControls = true;
    const int last = rounds.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(rounds.load(), last + 1);
    ::DestroyWindow(b.hwnd);
    destroyed = true;
    EXPECT_TRUE(PumpUntil([&] { return handleRounds.load() > 200; }, 5000));
    Pump(20);  // calls carried over before the destruction find nothing to reach
    stop = true;
    worker.join();
    EXPECT_FALSE(::IsWindow(b.hwnd));
}

TEST(Threads, PostedCallsTakeEffectInOrder) {
    Board b;
    b.Build();
    ASSERT_TRUE(Painted(b.hwnd));
    Swatch* s = b.swatches[0];

    std::thread([&] {
        s->SetColor(0xFF00FF00);
        s->SetTitle(L"from the worker");
        b.swatches[3]->SetVisible(0);
        EXPECT_EQ(EnableWindow(b.hwnd, 0), 1);  // carried over: the window existed
    }).join();
    // Nothing changed before the UI thread ran the calls.
    EXPECT_EQ(s->GetTitle(), CString());
    EXPECT_TRUE(IsWindowEnabled(b.hwnd));

    EXPECT_TRUE(PumpUntil([&] { return !IsWindowEnabled(b.hwnd); }));
    EXPECT_EQ(s->GetTitle(), CString(L"from the worker"));
    EXPECT_EQ(b.swatches[3]->IsVisible(), 0);
    EXPECT_TRUE(PumpUntil([&] { return Near(PixelAt(b.hwnd, 20, 20), 0xFF00FF00, 0); }));

    // Many requests for one control merge into one repaint.
    ASSERT_TRUE(PumpUntil([&] { return !HostTestPaintPending(b.hwnd); }));
    const int before = HostTestPaintCount(b.hwnd);
    std::thread([&] {
        for (int i = 0; i < 1000; ++i) s->UpdateControl();
    }).join();
    Pump(60);
    EXPECT_LE(HostTestPaintCount(b.hwnd) - before, 2);
    EXPECT_GE(HostTestPaintCount(b.hwnd) - before, 1);

    std::thread([&] { EXPECT_EQ(ShowWindow(b.hwnd, SW_HIDE), 1); }).join();
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(b.hwnd); }));
    ::DestroyWindow(b.hwnd);
    std::thread([&] {
        EXPECT_EQ(EnableWindow(b.hwnd, 1), 0);
        EXPECT_EQ(ShowWindow(b.hwnd, SW_SHOW), 0);
    }).join();
}

TEST(Threads, ControlsRemovedByTheUiThreadIgnoreLaterCalls) {
    Board b;
    b.Build();
    ASSERT_TRUE(Painted(b.hwnd));
    Swatch* s = b.swatches[2];
    // Calls carried to the UI thread while the control still existed...
    std::thread([&] {
        s->SetTitle(L"late");
        s->SetVisible(0);
        s->UpdateControl();
    }).join();
    // ...reach it after the UI thread removed it: they find nothing.
    b.dlg.pm().RemoveControl(s);
    const int draws = b.swatches[0]->draws.load();
    Pump(30);
    EXPECT_EQ(b.dlg.GetControl(102), nullptr);
    EXPECT_GE(b.swatches[0]->draws.load(), draws);
    ::DestroyWindow(b.hwnd);
}
