// MSlider: the position rules, dragging, the wheel and the keys.
#include "std_fixture.h"

using namespace tktest;
using namespace stdtest;

namespace {

// 0..4 over 212 pixels with the 12-pixel test thumb: one step every 50 pixels.
constexpr CRect kTrack(20, 20, 232, 44);

struct SliderRig : Rig {
    MSlider* s = nullptr;
    SliderRig() {
        Start([this](TestDialog& d) {
              s = d.Make<MSlider>(L"MSlider", 75, kTrack);
              s->SetImage(L"std_track.png", 2);
              s->SetThumbImage(L"std_thumb.png");
              s->SetRange(0, 4);
              s->SetProgress(2);
          });
    }
    int ThumbX(int pos) const { return kTrack.left + 6 + pos * 50; }
};

}  // namespace

TEST(Slider, SetProgressClampsToTheMaximumAndIgnoresNegativeValues) {
    SliderRig rig;
    struct Case {
        int in, out;
    };
    for (const Case c : {Case{3, 3}, Case{9, 4}, Case{-1, 4}, Case{0, 0}, Case{-100, 0}}) {
        rig.s->SetProgress(c.in);
        EXPECT_EQ(rig.s->GetProgress(), c.out) << c.in;
    }
    // The maxima come from the device description: a smaller range pulls the position in.
    rig.s->SetProgress(4);
    rig.s->SetRange(0, 2);
    EXPECT_EQ(rig.s->GetProgress(), 2);
    rig.s->SetRange(0, 200);
    rig.s->SetProgress(60);
    EXPECT_EQ(rig.s->GetProgress(), 60);
    EXPECT_TRUE(rig.dlg.notes.empty());

    rig.Settle();
    const int paints = HostTestPaintCount(rig.h);
    rig.s->SetProgress(60);
    Pump(50);
    EXPECT_EQ(HostTestPaintCount(rig.h), paints);
}

TEST(Slider, ThumbIsPaintedAtItsPosition) {
    SliderRig rig;
    const CRect thumb = rig.s->GetThumbRect();
    EXPECT_EQ(thumb, CRect(120, 22, 132, 42));
    EXPECT_TRUE(Near(rig.Pixel(126, 24), 0xFFF0F0F0));
    // The track is filled up to the thumb and empty after it.
    EXPECT_TRUE(Near(rig.Pixel(60, 32), 0xFF00A0FF));
    EXPECT_TRUE(Near(rig.Pixel(200, 32), 0xFF404040));
}

TEST(Slider, DragSendsPositionsAndReleaseCommits) {
    SliderRig rig;
    HostTestForgetClicks();
    HostTestMouse(rig.h, TestMouse::Move, rig.ThumbX(2), 32);
    HostTestMouse(rig.h, TestMouse::LeftDown, rig.ThumbX(2), 32);
    Pump(10);
    EXPECT_EQ(rig.s->IsDragging(), 1);
    // Moves outside the slider do not reach it while the button is held; the
    // release does, and the thumb follows it to the end.
    for (int x : {rig.ThumbX(2) + 10, rig.ThumbX(3), 400}) {
        HostTestMouse(rig.h, TestMouse::Move, x, 32);
        Pump(5);
    }
    HostTestMouse(rig.h, TestMouse::LeftUp, 400, 32);
    Pump(10);
    EXPECT_EQ(rig.s->GetProgress(), 4);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(75, 8, 3), N(75, 8, 4), N(75, 2, 4)}));

    // A press on the track makes the thumb jump there.
    rig.dlg.notes.clear();
    Click(rig.h, rig.ThumbX(1), 32);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(75, 8, 1), N(75, 2, 1)}));
}

TEST(Slider, WheelAndKeysStepAndReport) {
    SliderRig rig;
    HostTestWheel(rig.h, 120, 100, 32);   // away from the user: up
    HostTestWheel(rig.h, -240, 100, 32);  // two notches down
    HostTestWheel(rig.h, 240, 100, 32);
    HostTestWheel(rig.h, 120, 100, 32);   // already at the maximum: nothing to report
    Pump(10);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(75, 2, 3), N(75, 2, 2), N(75, 2, 1), N(75, 2, 2),
                                                     N(75, 2, 3), N(75, 2, 4)}));
    rig.dlg.notes.clear();
    Key(rig.h, VK_LEFT);  // not focused yet
    rig.dlg.pm().SetFocusControl(rig.s);
    Key(rig.h, VK_LEFT);
    Key(rig.h, VK_HOME);
    Key(rig.h, VK_HOME);
    Key(rig.h, VK_END);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(75, 2, 3), N(75, 2, 0), N(75, 2, 4)}));
}
