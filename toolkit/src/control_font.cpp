// MControlFont: title, font, text colour and the skin image of a control.
#include <algorithm>

#include "tavri/control.h"
#include "tavri/manager.h"
#include "tavri/paint_manager.h"

// Takes a null title as empty. Font name and size start from the Manager's defaults, not from any
// parent control.
MControlFont::MControlFont(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled,
                           int response)
    : MControl(parent, id, rect, visible, enabled, response),
      m_title(title ? title : L""),
      m_fontName(Manager::GetFontName()),
      m_fontSize(Manager::GetFontWidth()) {}

// The cached GDI font belongs to this control and is freed here.
MControlFont::~MControlFont() { delete m_gdiFont; }

void MControlFont::SetTextFont(CString name) {
    m_fontName = name;
    // Clearing the cached family makes GetTextFontObject look the new name up again on its next
    // call. The GDI font is not cleared and no repaint is asked for.
    m_fontFamily = nullptr;
}

void MControlFont::SetTextColor(ARGB color) { m_textColor = color; }

int MControlFont::SetImage(UINT resourceId, CString resourceType, int count) {
    if (!m_manager) return 0;
    // Resource images are registered with the Manager. The recorded path stays empty because no
    // file is involved.
    return AdoptImage(m_manager->AddImgResInfo(resourceId, resourceType, count, 1), count, L"");
}

int MControlFont::SetImage(const wchar_t* fileName, int count) {
    // Returns 0 and keeps the current image when there is no manager or the file name is null or
    // empty.
    if (!m_manager || !fileName || !*fileName) return 0;
    return AdoptImage(m_manager->AddImgResInfo(fileName, count), count, fileName);
}

// Returns 0 and leaves every image field as it was when registration gave no info. Otherwise it
// records the whole strip and repaints only a visible control.
int MControlFont::AdoptImage(const ImgResInfo* info, int count, const wchar_t* path) {
    if (!info) return 0;
    m_imageInfo = info;
    m_image = info->image.get();
    // This is the width of the whole strip; GetImageFrameWidth divides it by the frame count.
    m_imageWidth = m_image->Width();
    m_imageHeight = info->height;
    m_imageCount = count;
    m_imagePath = path;
    if (m_visible) UpdateControl();
    return 1;
}

void MControlFont::SetControlTitle(const wchar_t* title) { m_title = title ? title : L""; }
CString MControlFont::GetControlTitle() { return m_title; }

void MControlFont::SetTitle(const wchar_t* title) {
    // Off the owner thread, the title is copied into a CString owned by the lambda, so the
    // caller's pointer need not outlive the call. Nothing changes until the call runs again on the
    // UI thread.
    if (!AnyThreadCall::OnOwnerThread()) {
        CallOnUiThread([text = CString(title)](MControl* c) { static_cast<MControlFont*>(c)->SetTitle(text.c_str()); });
        return;
    }
    // Order: drop the cached GDI font, store the title, tell accessibility clients the name
    // changed, then repaint if visible.
    ClearGDIFont();
    SetControlTitle(title);
    tavri::AccNotify(this, tavri::AccEvent::Name);
    if (m_visible) UpdateControl();
}

void MControlFont::SetAlignment(int h) {
    // An unchanged value returns early, so no repaint is triggered.
    if (h == m_hAlign) return;
    m_hAlign = h;
    if (m_visible) UpdateControl();
}

void MControlFont::SetVAlignment(int v) {
    if (v == m_vAlign) return;
    m_vAlign = v;
    if (m_visible) UpdateControl();
}

void MControlFont::SetAlignment(int h, int v) {
    if (h == m_hAlign && v == m_vAlign) return;
    m_hAlign = h;
    m_vAlign = v;
    if (m_visible) UpdateControl();
}

void MControlFont::GetAlignment(int* h, int* v) const {
    // Either pointer may be null to skip that value.
    if (h) *h = m_hAlign;
    if (v) *v = m_vAlign;
}

void MControlFont::SetFont(const CString& name, int size, int style) {
    m_fontName = name;
    m_fontSize = size;
    m_fontStyle = style;
    // Clears both caches, the private-font family and the GDI font, so the next text object and
    // GDI font use the new name, size and style.
    m_fontFamily = nullptr;
    ClearGDIFont();
    if (m_visible) UpdateControl();
}

void MControlFont::SetFontStyle(int style) {
    if (style == m_fontStyle) return;
    m_fontStyle = style;
    ClearGDIFont();
    if (m_visible) UpdateControl();
}

void MControlFont::SetFontWidth(int size) {
    if (size == m_fontSize) return;
    m_fontSize = size;
    ClearGDIFont();
    if (m_visible) UpdateControl();
}

FontFamily* MControlFont::GetFontFamily(const CString& name) {
    return m_manager ? m_manager->GetPrivateFont(name) : nullptr;
}

Font MControlFont::GetTextFontObject() {
    // The private-font lookup runs only while no family is cached. When the manager has no such
    // font, the family falls back to the plain name.
    if (!m_fontFamily && m_manager) m_fontFamily = m_manager->GetPrivateFont(m_fontName);
    Font f;
    f.family = m_fontFamily ? m_fontFamily->family : m_fontName;
    f.pixelSize = static_cast<float>(m_fontSize);
    f.style = m_fontStyle;
    return f;
}

HFONT MControlFont::GetGDIFont() {
    // Built lazily on first use. It lives until ClearGDIFont or the destructor deletes it.
    if (!m_gdiFont) {
        // A face name holds at most 31 characters and its terminator.
        auto* f = new Font(Manager::GetFontName().Left(31), static_cast<float>(m_fontSize),
                           m_fontStyle & (FontStyleItalic | FontStyleUnderline));
        // Bold adds 700 to the base weight of 400, which gives 1100, and the cap brings it down to
        // 1000. Without bold the weight stays 400.
        f->weight = std::min(400 + ((m_fontStyle & FontStyleBold) ? 700 : 0), 1000);
        m_gdiFont = f;
    }
    return m_gdiFont;
}

void MControlFont::ClearGDIFont() {
    delete m_gdiFont;
    m_gdiFont = nullptr;
}

// A 300-pixel strip with count 3 gives frames 100 wide. A count of 0 or less gives the whole
// width.
int MControlFont::GetImageFrameWidth() const { return m_imageCount > 0 ? m_imageWidth / m_imageCount : m_imageWidth; }
