// The macro page: the macro list, recording and the record list.
//
// Recording takes the keyboard system-wide through the software keys'
// capture (records arrive as UM_HOOK_KEY on the UI thread); where the
// keyboard's event nodes cannot be read it records the window's own key
// events instead and says so on the page.
#pragma once

#include <memory>
#include <vector>

#include "app/pages/macro_recorder.h"
#include "app/pages/page.h"
#include "platform/key_hook.h"

class CRecordList;
struct RecordItem;
class DListBox;
class MComboBox;
class MEdit;
class MText;
class MenuWnd;

class MacroPage : public KeyboardPage {
public:
    // How recording reaches the keyboard's keys; the software keys' capture
    // by default. Tests put another in to make it fail.
    class KeyCapture {
    public:
        virtual ~KeyCapture() = default;
        // The keyboard's event nodes can be read.
        virtual bool Available() = 0;
        virtual bool Start(std::shared_ptr<platform::KeyCaptureSink> sink) = 0;
        virtual void Stop() = 0;
    };

    explicit MacroPage(KeyboardDlg& dlg);
    ~MacroPage() override;

    void Build(MControl* page) override;
    bool OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnConnectionChanged(bool connected, bool keyboardPresent) override;
    void OnKeyboardChanged() override;
    void OnHidden() override;
    void OnTextsReloaded() override;
    void OnResumed() override;
    void OnDestroy() override;

    // ---- what the controls do, also for tests ----
    void FillMacroList();
    void ShowSelectedMacro();
    void NewMacro();
    void CopyMacro();
    void DeleteMacro();
    void BeginRename();
    void FinishRename(int row);
    void ApplyMacroSettings();
    bool StartRecording();
    void StopRecording();
    void SaveRecords();
    void MoveRecord(int step);
    void DeleteRecord();
    // The event of the inputs (key field, mouse button, delay) into the
    // selected macro's steps, before or after the selected step or at the
    // end, and stored.
    void InsertStep();
    void ImportMacro();
    void ExportMacro();

    bool Recording() const { return m_recorder.Recording(); }
    // Recording takes the whole keyboard (false: the window's keys only).
    bool SystemWide() const { return m_systemWide; }
    int SelectedMacroId() const;
    void SetKeyCapture(std::unique_ptr<KeyCapture> capture);

    // A key event as the hook delivers it; the result is the hook's.
    LRESULT OnHookKey(unsigned message, const platform::KeyHookRecord& record);

    // Control ids.
    static constexpr UINT kFrame = 205, kListHeading = 206, kMacroList = 207, kPositionLabel = 208,
                          kPosition = 209, kEventKey = 210, kEventMouse = 211, kEventDelay = 212,
                          kKeyField = 213, kDelayField = 214, kMouseButton = 215, kInsert = 216, kNew = 217,
                          kDelete = 218, kCopy = 219, kImport = 220, kExport = 221, kRename = 222,
                          kRepeat = 223, kRepeatLabel = 224, kModeMeasured = 225, kModeNone = 226,
                          kModeFixed = 227, kFixedDelay = 228, kUnit = 229, kStart = 230, kStop = 231,
                          kRecordFrame = 232, kRecordHeading = 233, kRecordTime = 234, kUp = 235, kDown = 236,
                          kDeleteRecord = 237, kButtonFrame = 238, kColumnKey = 239, kColumnAction = 240,
                          kColumnDelay = 241, kRecordList = 242, kSave = 243;
    // The line that tells the user what recording takes.
    static constexpr UINT kCaptureNote = 244;
    static constexpr UINT kSettingsFrame = 245;
    static constexpr UINT kMenuRename = 610;

private:
    class ListEntries;
    class Prompt;
    class Files;
    class SoftKeyCapture;

    MControl* Control(UINT id) const;
    void SetEditingEnabled(bool enabled);
    void SetAllEnabled(bool enabled);
    void ShowEventKind(UINT radio);
    int CheckedDelayMode() const;
    int FixedDelay() const;
    void ResetMacroControls();
    void StoreMacroName(int row, const CString& stored);
    void RebuildSoftwareKeys();
    void ShowMessage(int title, int text);
    void ShowRenameMenu();
    void AppendRecord(const macrorec::RecordedKey& key);
    std::vector<RecordItem> StepsToInsert() const;
    bool OnWindowKey(UINT msg, WPARAM wParam);
    bool OnCaptureMouse(UINT msg, LPARAM lParam);
    void NameControls();
    void ApplyTexts();

    MControl* m_page = nullptr;
    DListBox* m_macros = nullptr;
    CRecordList* m_records = nullptr;
    MEdit* m_keyField = nullptr;
    MEdit* m_repeat = nullptr;
    MEdit* m_fixedDelay = nullptr;
    MText* m_note = nullptr;
    std::unique_ptr<MenuWnd> m_menu;

    macrorec::Recorder m_recorder;
    std::shared_ptr<macrorec::HookSink> m_sink;
    std::unique_ptr<KeyCapture> m_capture;
    bool m_systemWide = false;
    bool m_capturingField = false;  // edit 213 names the keys and buttons pressed
    int m_fieldKey = 0;             // the virtual key (or mouse button's) edit 213 names, 0 for none
};
