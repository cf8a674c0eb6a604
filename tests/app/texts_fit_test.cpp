// Every page in each of the three languages, with each lighting mode: no
// text of the window is cut to fit its control. The toolkit ends a text too
// wide for its control with an ellipsis; a caption, title or label shown
// that way hides what the user is to read.
#include "app_fixture.h"

#include <string>

#include "app/pages/lighting_page.h"
#include "app/program_messages.h"
#include "tavri/host_test.h"
#include "tavri/list_box.h"

namespace {

using namespace apptest;
using TextsFitTest = MainWindowFixture;

// The light modes of the list as the page shows them.
std::vector<int> ModesOf(KeyboardDlg& dlg) {
    std::vector<int> modes;
    if (auto* list = dynamic_cast<DListBox*>(dlg.GetControl(71)))
        for (int i = 0; i < list->GetItemCount(); ++i) modes.push_back(static_cast<int>(list->GetItemData(i)));
    return modes;
}

}  // namespace

TEST_F(TextsFitTest, EveryPageInEachLanguageShowsItsTextsWhole) {
    const HWND h = Start();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(h); },
                          10000));
    for (int lcid : {1033, 1046, 2052}) {
        CurrentLanguageId = lcid;
        SendMessageW(h, UM_RELOAD_TEXTS, 0, 0);
        for (int tab = 0; tab < Tabs()->GetItemCount(); ++tab) {
            Tabs()->SetSelectItem(tab);
            dlg->OnTabSelected(tab);
            HostTestPump(60);
            if (static_cast<int>(Tabs()->GetItemID(tab)) != static_cast<int>(kbd::kTabLighting)) continue;
            for (int mode : ModesOf(*dlg)) {
                dlg->Lighting()->ChooseMode(mode);
                HostTestPump(40);
            }
        }
        // The Home page again: it hides the tab bar, so the bar is shown
        // (and painted) again for the next language.
        Tabs()->SetSelectItem(1);
        dlg->OnTabSelected(1);
        HostTestPump(40);
    }
    CurrentLanguageId = 1033;
    std::string cut;
    for (const CString& t : HostTestShortenedTexts()) cut += "\n  \"" + t.ToUtf8() + "\"";
    EXPECT_TRUE(cut.empty()) << "texts cut to fit:" << cut;
}
