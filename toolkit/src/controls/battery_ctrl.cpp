// The battery indicator.
#include "tavri/battery_ctrl.h"

#include <algorithm>

#include "tavri/factory.h"
#include "tavri/paint_manager.h"

// The factory ignores the requested enabled flag and always builds the indicator enabled.
TAVRI_REGISTER_CONTROL(BatteryCtrl, "BatteryCtrl", kFactoryWindow, new BatteryCtrl(parent, id, rect, visible, 1))

namespace {
// Plain drawing when a picture is missing.
constexpr ARGB kPlainFrame = 0xFFB4B4B4;
constexpr ARGB kPlainLevel = 0xFF3CC85A;
constexpr ARGB kPlainCharge = 0xFFFFD200;
// Pixels between the right edge of the frame and the charging symbol, used by both the picture and
// the plain drawing.
constexpr int kChargeGap = 5;
}  // namespace

BatteryCtrl::BatteryCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_runTimer = 1;
    m_imageCount = 1;
}

BatteryCtrl::~BatteryCtrl() = default;

// Each file is loaded as a one-frame picture. A null or empty name clears that picture, so the
// plain drawing takes its place. The sizes are cached for DrawControl. Returns 1 only when both
// pictures loaded, but a single loaded picture is still kept and used.
int BatteryCtrl::SetBatteryIcon(const wchar_t* levelFile, const wchar_t* chargeFile) {
    if (!m_manager) return 0;
    m_level = levelFile && *levelFile ? m_manager->AddImgResInfo(levelFile, 1) : nullptr;
    m_charge = chargeFile && *chargeFile ? m_manager->AddImgResInfo(chargeFile, 1) : nullptr;
    m_levelSize = m_level ? CSize(m_level->frameWidth, m_level->height) : CSize();
    m_chargeSize = m_charge ? CSize(m_charge->frameWidth, m_charge->height) : CSize();
    UpdateControl();
    return m_level && m_charge ? 1 : 0;
}

void BatteryCtrl::SetBatteryInfo(int level, int charging) {
    // Clamping comes before the comparison, so 150 and 100 count as the same value and cause no
    // redraw. Charging is reduced to 0 or 1 for the same reason.
    level = std::clamp(level, 0, 100);
    charging = charging ? 1 : 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (level == m_batteryLevel && charging == m_charging) return;
        m_batteryLevel = level;
        m_charging = charging;
    }
    // The redraw runs after the lock is released.
    UpdateControl();
}

int BatteryCtrl::GetLevel() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_batteryLevel;
}

int BatteryCtrl::GetCharging() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_charging;
}

CString BatteryCtrl::GetLevelText() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns an empty string while charging or at 0 %; otherwise, for example, "42%".
    if (m_charging || m_batteryLevel == 0) return CString();
    return CString::Formatted(L"%d%%", m_batteryLevel);
}

// With the frame picture, the frame takes the picture's size at the control's top-left corner;
// without it, the frame fills the rect minus the symbol's room.
CRect BatteryCtrl::GetFrameRect() const {
    if (m_image && m_imageInfo)
        return CRect(m_rect.left, m_rect.top, m_rect.left + m_imageInfo->frameWidth, m_rect.top + m_imageInfo->height);
    // Without the picture the frame keeps clear of the charging symbol's place.
    const int symbol = m_charge ? m_chargeSize.cx : 10;
    // Example: a rect from x 0 to 60 with no charge picture gives symbol 10 and a right edge of
    // 60-10-5 = 45. The max keeps the frame at least one pixel wide in a very narrow rect.
    return CRect(m_rect.left, m_rect.top, std::max(m_rect.left + 1, m_rect.right - symbol - kChargeGap), m_rect.bottom);
}

void BatteryCtrl::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    int level = 0;
    int charging = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        charging = m_charging;
        // While charging, the drawn value comes from m_chargingLevel instead of the reported
        // level. Both are read under the lock so one consistent pair is drawn.
        level = charging ? m_chargingLevel : m_batteryLevel;
    }
    g.Save();
    // Clipping keeps a picture larger than the rect, or a symbol placed past the frame, inside the
    // control.
    g.IntersectClip(m_rect);
    const CRect frame = GetFrameRect();
    if (m_image && m_imageInfo) {
        g.DrawImage(*m_image, frame, CRect(0, 0, frame.Width(), frame.Height()));
    } else {
        g.DrawRect(CRect(frame.left, frame.top, frame.right - 1, frame.bottom - 1), kPlainFrame, 1);
    }
    if (level > 0) {
        if (m_level && m_level->image) {
            // The level picture is cut from its left edge in proportion: level 37 on a 40-pixel
            // picture shows 37*40/100 = 14 pixels, placed where the whole picture would sit
            // centred.
            const int w = level * m_levelSize.cx / 100;
            const int x = frame.left + (frame.Width() - m_levelSize.cx) / 2;
            const int y = frame.top + (frame.Height() - m_levelSize.cy) / 2;
            if (w > 0) g.DrawImage(*m_level->image, CRect(x, y, x + w, y + m_levelSize.cy), CRect(0, 0, w, m_levelSize.cy));
        } else {
            CRect inner = frame;
            // The plain fill stays 2 pixels inside the frame line and is scaled by level to the
            // inner width.
            inner.DeflateRect(2, 2);
            inner.right = inner.left + level * inner.Width() / 100;
            if (!inner.IsRectEmpty()) g.FillRect(inner, kPlainLevel);
        }
    }
    if (charging) {
        if (m_charge && m_charge->image) {
            // The symbol sits kChargeGap pixels right of the frame, in the room GetFrameRect left
            // free.
            const int x = frame.right + kChargeGap;
            const int y = frame.top + (frame.Height() - m_chargeSize.cy) / 2;
            g.DrawImage(*m_charge->image, CRect(x, y, x + m_chargeSize.cx, y + m_chargeSize.cy),
                        CRect(0, 0, m_chargeSize.cx, m_chargeSize.cy));
        } else {
            const int x = frame.right + kChargeGap;
            // The plain symbol is a bar 10 pixels wide and at most 16 high, centred vertically on
            // the frame.
            const int h = std::min(frame.Height(), 16);
            const int y = frame.top + (frame.Height() - h) / 2;
            g.FillRect(CRect(x, y, x + 10, y + h), kPlainCharge);
        }
    } else if (level > 0) {
        // The percentage appears only when not charging, so it never shares the control with the
        // charging symbol.
        g.DrawString(CString::Formatted(L"%d%%", level), GetTextFontObject(), frame, StringFormat(1, 4), m_textColor);
    }
    g.Restore();
}
