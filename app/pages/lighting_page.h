// The lighting page: the keyboard's light modes for the current light
// profile, and for the chosen mode only the controls its capability bits
// ask for (brightness, speed, direction, colours, per-key colours, music,
// screen, areas). Every change is written to the mode's record and sent by
// the worker (TaskUploadLight, per-key colours TaskUploadCustomLight); music and screen modes are
// shown live by the worker's idle step.
//
// Threads: the handlers run on the UI thread. The worker calls PreviewWanted
// and PreviewStep (the live picture and frames) and UploadStarting; the audio
// capture thread reaches the picture through the command set's picture hook.
// What they share is atomic; the picture is changed only through
// KeyboardCtrl's per-key setters, and the screen notice is posted back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/pages/page.h"
#include "link/commands/command_state.h"
#include "store/profile_store.h"

class KeyboardCtrl;
class DListBox;
class MPanel;
class MSlider;
class MText;
class MEdit;
class MComboBox;
class CCheckButton;
class CColorButton;
class CRadioButton;
class CirclePalette;

namespace lightid {
constexpr UINT kFrame = 70, kModeList = 71, kPicture = 72, kFrame2 = 73;
constexpr UINT kBrightnessLabel = 74, kBrightness = 75, kSpeedLabel = 76, kSpeed = 77;
constexpr UINT kDirectionLabel = 78, kLeft = 79, kRight = 80, kUp = 81, kDown = 82;
constexpr UINT kRow1Label = 83, kRow1First = 84, kRow2Label = 92, kRow2First = 93, kRow3Label = 101, kRow3First = 102;
constexpr UINT kSlotList = 110, kApply = 111, kCurrentColour = 112, kColourful = 113, kPickLabel = 114;
constexpr UINT kPickerFrame = 115, kCircle = 116, kRedLabel = 117, kRed = 120, kRedEdit = 123;
constexpr UINT kPresetFirst = 126, kPresetLast = 134;
constexpr UINT kMusic1EffectLabel = 135, kMusic1Effect = 136, kMusic1SliderLabel = 137, kMusic1Slider = 138;
constexpr UINT kMusic1OptionLabel = 139, kMusic1Option = 140, kMusic1Slider2Label = 141, kMusic1Slider2 = 142;
constexpr UINT kMusic2EffectLabel = 143, kMusic2Effect = 144, kMusic2GainLabel = 145, kMusic2Gain = 146;
constexpr UINT kMusic2PeriodLabel = 147, kMusic2Period = 148, kMusic2ColourLabel = 149, kMusic2ColourFirst = 150;
constexpr UINT kAreaFirst = 157, kAreaLast = 204;
// The page's own line under the picture (the screen light's notice).
constexpr UINT kNotice = 205;
// The window-level panel that holds the mode list.
constexpr UINT kListPanel = 206;
}  // namespace lightid

class LightingPage : public KeyboardPage {
public:
    explicit LightingPage(KeyboardDlg& dlg);
    ~LightingPage() override;

    void Build(MControl* page) override;
    bool OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) override;
    bool OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnShown() override;
    void OnHidden() override;
    void OnConnectionChanged(bool connected, bool keyboardPresent) override;
    void OnKeyboardChanged() override;
    void OnReloadProfile() override;
    void ResetCustomLightSlot() override;
    void OnTextsReloaded() override;
    bool PreviewWanted() override;
    void PreviewStep() override;
    void OnDestroy() override;

    // Worker: a lighting upload begins reading the store, so a change made
    // from now on needs an upload of its own.
    void UploadStarting(int taskCode);

    // ---- for tests and the benchmark ----
    KeyboardCtrl* Picture() const { return m_picture; }
    int CurrentMode() const { return m_mode; }
    int CurrentConfig() const { return m_config; }
    bool MusicPreviewOn() const { return m_musicPreview.load(); }
    bool ScreenPreviewOn() const { return m_screenPreview.load(); }
    bool ScreenNoticeShown() const { return m_screenNoticeShown; }
    // Chooses the list entry of `mode` as a click in the list does.
    bool ChooseMode(int mode);
    // A bus client owns the per-key colours: the page says who; empty: nobody.
    void SetLightingOwner(const CString& client);
    const CString& LightingOwner() const { return m_lightingOwner; }
    // Live picture steps painted so far.
    std::uint64_t PreviewSteps() const { return m_previewSteps.load(); }


private:
    class PictureHook;

    void BuildModeControls(MControl* page);
    void BuildColourControls(MControl* page);
    void BuildMusicControls(MControl* page);
    void BuildAreaControls(MControl* page);
    void ApplyTexts();
    MControl* Ctl(UINT id) const;
    void Show(UINT id, bool on) const;
    void CheckOne(UINT first, int count, int index) const;

    // Connection refresh: the picture's keys and the mode list.
    void LoadPicture();
    void FillModeList();
    // Shows `mode` of the light profile; a click also sends it.
    void ShowMode(int mode, bool fromClick);
    void LoadControls(const LightSettingRow& row);
    bool ReadRow(LightSettingRow& row) const;
    bool WriteRow(const LightSettingRow& row);
    // Stored, then one upload for several quick changes; the busy dialog
    // opens unless `quiet`.
    void QueueLightUpload(bool busy);
    void QueueCustomUpload(bool busy);
    void OpenBusy();
    // The non-animated parts of the picture for the current record.
    void UpdateFrames(const LightSettingRow& row);
    void SetPictureRunning(bool on);
    // The one colour a steady mode lights every key with; false when it has none.
    bool ModeColour(const LightSettingRow& row, COLORREF& colour) const;
    void StopPreviews();
    // The window hidden or minimised (false), or shown again.
    void OnWindowShown(bool visible);
    void StartPreviews(const LightSettingRow& row);

    void OnSlider(UINT id, int position, bool released);
    void OnDirection(UINT id);
    void OnColourRow(UINT id);
    void OnAreaButton(UINT id);
    void OnColourful(bool checked);
    // A colour from the circle, presets, sliders or edits.
    void PickColour(COLORREF colour, UINT from);
    void ShowPickerColour(COLORREF colour, UINT except);
    void OnKeyClicked(DWORD keyValue);
    void EndSelection();
    void OnBandSelected();
    void PaintSelectedKeys(COLORREF colour);
    void SaveCustomColours();
    void PaintCustomSet(int set);
    void OnSlotChosen();
    void OnMusic1(UINT id);
    void OnMusic2(UINT id);
    void ApplyMusic2ToEngine();

    bool SecondFamily() const;  // device types 200 to 299
    int LeftValue() const { return SecondFamily() ? 1 : 0; }
    int UpValue() const { return LeftValue() + 2; }

    std::unique_ptr<PictureHook> m_hook;
    KeyboardCtrl* m_picture = nullptr;
    DListBox* m_modeList = nullptr;
    MPanel* m_listPanel = nullptr;
    MSlider* m_brightness = nullptr;
    MSlider* m_speed = nullptr;
    MSlider* m_rgb[3] = {};
    MEdit* m_rgbEdit[3] = {};
    CirclePalette* m_circle = nullptr;
    CColorButton* m_current = nullptr;
    CCheckButton* m_colourful = nullptr;
    MComboBox* m_slots = nullptr;
    MText* m_notice = nullptr;
    CString m_lightingOwner;

    int m_mode = 0;
    int m_config = 0;
    int m_nameKey = 0;
    int m_brightnessMax = 4;
    int m_speedMax = 4;
    bool m_shown = false;
    bool m_built = false;
    bool m_screenNoticeShown = false;
    int m_screenReason = 0;  // ScreenUnavailableReason of the notice shown
    bool m_selecting = false;
    bool m_windowHidden = false;  // keys chosen with the band wait for a colour
    COLORREF m_brush = 0xFF;
    // The keys' rectangles in the picture's order, for the frames.
    std::vector<CRect> m_keyRects;

    // Shared with the worker and the capture thread.
    std::atomic<bool> m_musicPreview{false};
    std::atomic<bool> m_screenPreview{false};
    std::atomic<bool> m_previewOn{false};  // the tab shown and a live mode
    std::atomic<bool> m_lightWaiting{false};
    std::atomic<bool> m_customWaiting{false};
    std::atomic<std::uint64_t> m_previewSteps{0};
    // Worker only: the screen light's progress since the mode was shown.
    std::uint64_t m_lastSamples = 0;
    std::chrono::steady_clock::time_point m_screenSince{};
    bool m_screenReported = false;
    std::atomic<bool> m_screenRestart{false};
    // Worker only: the colours last painted per matrix cell; the UI thread
    // asks for them to be forgotten through the flag.
    std::vector<COLORREF> m_lastColours;
    std::atomic<bool> m_forgetColours{false};
};
