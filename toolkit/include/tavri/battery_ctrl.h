// BatteryCtrl: a battery picture filled to the level, with the level as text
// or, while charging, a charging symbol beside it.
//
// Threads: SetBatteryInfo may be called from any thread; the values are kept
// under the control's lock and the repaint goes through UpdateControl.
#pragma once

#include <mutex>

#include "tavri/control.h"

class TAVRI_EXPORT BatteryCtrl : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    BatteryCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~BatteryCtrl() override;

    void DrawControl(HDC& hdc, CRect clip) override;

    // The level picture and the charging symbol from the skin folder; 1 when
    // both loaded (a missing one is drawn plainly).
    int SetBatteryIcon(const wchar_t* levelFile, const wchar_t* chargeFile);
    // Level is kept within 0..100; repaints when either value changed.
    void SetBatteryInfo(int level, int charging);
    int GetLevel();
    int GetCharging();
    // The text shown over the picture ("" when none is shown).
    CString GetLevelText();

    // The frame picture's box inside the control (the control's own size
    // when there is no frame picture).
    CRect GetFrameRect() const;

private:
    const ImgResInfo* m_level = nullptr;
    CSize m_levelSize;
    const ImgResInfo* m_charge = nullptr;
    CSize m_chargeSize;
    int m_batteryLevel = 100;
    int m_charging = 0;
    int m_chargingLevel = 0;  // the charging picture fills nothing
    std::mutex m_lock;
};
