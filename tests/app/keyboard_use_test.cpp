// The program used from the keyboard alone: a function is assigned to a key
// of the custom key page with Tab, the arrow keys and Enter only, the way a
// user who sees the screen but uses no mouse would steer.
#include "app/pages/custom_key_page.h"
#include "app_fixture.h"
#include "store/profile_store.h"
#include "tavri/host_test.h"
#include "tavri/key_func_control.h"
#include "tavri/keyboard_ctrl.h"

namespace {

using namespace apptest;

constexpr int kKeyA = 4;  // usage codes
constexpr int kKeyB = 5;

class KeyboardUseTest : public MainWindowFixture {
protected:
    HWND h = nullptr;

    void Press(UINT vk, int modifiers = 0) {
        HostTestKey(h, vk, true, modifiers);
        HostTestKey(h, vk, false, modifiers);
        HostTestPump(5);
    }
    // Tab until `target` has the focus; false after a whole round without it.
    bool TabTo(MControl* target) {
        for (int n = 0; n < 80; ++n) {
            if (dlg->GetPaintManager().GetFocusControl() == target) return true;
            Press(VK_TAB);
        }
        return false;
    }
    // Arrow keys towards `goal` from wherever the mark is, as a user steers.
    template <class At>
    bool SteerTo(CRect goal, At at) {
        for (int n = 0; n < 60; ++n) {
            const CRect now = at();
            if (now == goal) return true;
            const CPoint a = now.CenterPoint(), b = goal.CenterPoint();
            if (now.IsRectEmpty()) Press(VK_RIGHT);
            else if (b.y > now.bottom) Press(VK_DOWN);
            else if (b.y < now.top) Press(VK_UP);
            else Press(b.x > a.x ? VK_RIGHT : VK_LEFT);
        }
        return at() == goal;
    }
};

}  // namespace

TEST_F(KeyboardUseTest, AFunctionIsAssignedToAKeyWithTabArrowsAndEnterOnly) {
    h = Start();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(h); }));
    KeyboardCtrl* kbd = dlg->CustomKeys()->Keyboard();
    KeyFuncControl* picker = dlg->CustomKeys()->Picker();
    ASSERT_NE(kbd, nullptr);
    ASSERT_NE(picker, nullptr);

    // To the keyboard picture, then over the keys to A, and Enter.
    ASSERT_TRUE(TabTo(kbd));
    CRect keyA;
    std::vector<CRect> keyRects;
    for (const KEY_INFO& k : kbd->GetKeyItems()) {
        keyRects.push_back(k.rect);
        if (static_cast<int>(k.keyValue) == kKeyA) keyA = k.rect;
    }
    ASSERT_FALSE(keyA.IsRectEmpty());
    ASSERT_TRUE(SteerTo(keyA, [&] {
        const int i = kbd->GetSelectItem();
        return i >= 0 && i < static_cast<int>(keyRects.size()) ? keyRects[static_cast<std::size_t>(i)] : CRect();
    }));
    Press(VK_RETURN);
    EXPECT_EQ(dlg->CustomKeys()->CurrentKey(), kKeyA);

    // On to the picker, over its items to B, and Enter.
    ASSERT_TRUE(TabTo(picker));
    CRect itemB;
    int indexB = -1;
    std::vector<CRect> itemRects;
    for (int i = 0; i < picker->GetItemCount(); ++i) {
        int data = 0;
        CString desc;
        CRect r;
        bool icon = false;
        picker->GetItem(i, data, desc, r, icon);
        itemRects.push_back(r);
        if (data == kKeyB && !icon) {
            itemB = r;
            indexB = i;
        }
    }
    ASSERT_FALSE(itemB.IsRectEmpty());
    ASSERT_TRUE(SteerTo(itemB, [&] {
        const int i = picker->GetHoverIndex();
        return i >= 0 && i < static_cast<int>(itemRects.size()) ? itemRects[static_cast<std::size_t>(i)] : CRect();
    }));
    Press(VK_RETURN);

    KeyAssignmentRow row;
    ASSERT_TRUE(PumpUntil([&] {
        return ProfileStore::Instance().GetKeyAssignment(dlg->State().currentProfile.load(), 0, kKeyA, row);
    }));
    EXPECT_EQ(row.macroValue, kKeyB);
    EXPECT_EQ(row.macroDesc, CString(L"B"));
    EXPECT_EQ(picker->GetCheckedIndex(), indexB);  // the picker marks the key's function
}
