// Desktop services under the headless platform: the clipboard within the
// process, no tray host, scripted file choices and the plain message box.
#include "toolkit_fixture.h"

using namespace tktest;

TEST(Services, ClipboardHoldsTextAndClearsOnlyItsOwn) {
    ASSERT_TRUE(SetClipboardText(L"Grüße \u4F60\u597D"));
    EXPECT_EQ(GetClipboardText(), CString(L"Grüße \u4F60\u597D"));
    EXPECT_TRUE(ClearClipboardText());
    EXPECT_EQ(GetClipboardText(), CString());
    // Nothing of ours is there any more, so nothing is wiped.
    EXPECT_FALSE(ClearClipboardText());
}

TEST(Services, WithoutATrayHostTheIconIsRefusedAndNothingElseBreaks) {
    TestDialog dlg;
    const HWND h = Open(dlg, CRect(0, 0, 100, 100));
    EXPECT_FALSE(TrayIsAvailable());
    EXPECT_FALSE(TrayAddIcon(h, 1, WM_APP + 5, L"skins\\theme1\\test_icon.png", L"tip"));
    EXPECT_FALSE(TraySetTooltip(1, L"tip"));
    EXPECT_FALSE(TrayRemoveIcon(1));
    EXPECT_TRUE(::IsWindow(h));
    ::DestroyWindow(h);
}

TEST(Services, ScriptedFileChoicesAnswerInOrderAndRecordTheRequest) {
    FileChoiceScript script;
    script.answers = {L"/tmp/a.xml", L""};
    SetFileChoiceScript(&script);
    FileChoiceRequest save;
    save.kind = FileChoiceKind::Save;
    save.filterText = L"Profile (*.xml)";
    save.pattern = L"*.xml";
    save.fileName = L"Game.xml";
    CString path = L"unchanged";
    EXPECT_TRUE(ChooseFile(save, path));
    EXPECT_EQ(path, CString(L"/tmp/a.xml"));
    // An empty answer is a cancel, and so is running out of answers.
    path = L"unchanged";
    EXPECT_FALSE(ChooseFile(FileChoiceRequest{}, path));
    EXPECT_FALSE(ChooseFile(FileChoiceRequest{}, path));
    EXPECT_EQ(path, CString(L"unchanged"));
    SetFileChoiceScript(nullptr);

    ASSERT_EQ(script.asked.size(), 3u);
    EXPECT_EQ(script.asked[0].kind, FileChoiceKind::Save);
    EXPECT_EQ(script.asked[0].fileName, CString(L"Game.xml"));
    EXPECT_EQ(script.asked[1].kind, FileChoiceKind::Open);
}

TEST(Services, PlainMessageBoxIsRecordedOrWrittenToStandardError) {
    std::vector<std::pair<CString, CString>> shown;
    SetSystemMessageBoxRecorder([&](const CString& caption, const CString& text) { shown.emplace_back(caption, text); });
    ShowSystemMessageBox(L"Keyloom", L"InstallDriver Error!");
    SetSystemMessageBoxRecorder(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, CString(L"InstallDriver Error!"));

    // No screen to show it on: the text still reaches the user.
    testing::internal::CaptureStderr();
    ShowSystemMessageBox(L"Keyloom", L"no skin");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Keyloom: no skin"), std::string::npos);
}
