// MImageList: icons by index for list controls.
#include "tavri/image_list.h"

#include "tavri/paint_manager.h"

MImageList::MImageList() = default;
MImageList::~MImageList() = default;

// Names are taken relative to the skin folder unless they start with '/'. A null or empty name, or
// a load that fails or yields a null image, returns false and leaves out untouched.
bool MImageList::Load(const wchar_t* file, int width, int height, Image* out) {
    if (!file || !*file) return false;
    const CString name(file);
    const bool absolute = name[0] == L'/';
    auto image = MRender::LoadImageFromFile(absolute ? name : CString(PaintManager::GetSkinFolder() + name));
    if (!image || image->IsNull()) return false;
    // Scaling happens only when both sizes are positive and differ from the file's; otherwise the
    // image keeps its own size.
    if (width > 0 && height > 0 && (image->Width() != width || image->Height() != height)) {
        // Scaled once here rather than on every paint.
        Image scaled(width, height);
        Graphics g(scaled);
        g.DrawImage(*image, CRect(0, 0, width, height));
        *out = std::move(scaled);
    } else {
        *out = std::move(*image);
    }
    return true;
}

int MImageList::AddImage(const wchar_t* file, int width, int height) { return InsertImage(-1, file, width, height); }

// The index is checked before the load, so a bad index costs no file access. The file loads
// without the mutex held, and the lock is taken again to insert. -1 appends; any other index
// outside 0..count returns -1.
int MImageList::InsertImage(int index, const wchar_t* file, int width, int height) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (index < -1 || index > static_cast<int>(m_images.size())) return -1;
    }
    Image image;
    if (!Load(file, width, height, &image)) return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    const int count = static_cast<int>(m_images.size());
    // The list may have changed while the file loaded, so a position now past the end appends
    // instead. For example, asking for 5 after the list shrank to 3 inserts at 3, and 3 is
    // returned.
    const int at = index < 0 || index > count ? count : index;
    m_images.insert(m_images.begin() + at, std::move(image));
    return at;
}

// The icon is centred in rect at the draw size if one is set, else at its own size; a 16 px icon
// in a 32 px cell starts 8 px in. Returns 0 for a missing target or an out-of-range index.
int MImageList::DrawItemIcon(HDC& hdc, int index, CRect rect) const {
    if (!hdc) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_images.size())) return 0;
    const Image& image = m_images[static_cast<std::size_t>(index)];
    const int w = m_drawSize.cx > 0 ? m_drawSize.cx : image.Width();
    const int h = m_drawSize.cy > 0 ? m_drawSize.cy : image.Height();
    const int x = rect.left + (rect.Width() - w) / 2;
    const int y = rect.top + (rect.Height() - h) / 2;
    hdc->DrawImage(image, CRect(x, y, x + w, y + h), CRect(0, 0, image.Width(), image.Height()));
    return 1;
}

void MImageList::SetDrawImgSize(int width, int height) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Both sides must be positive; otherwise the draw size is reset and each icon draws at its own
    // size.
    m_drawSize = width > 0 && height > 0 ? CSize(width, height) : CSize();
}

CSize MImageList::GetIconSize(int index) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_images.size())) return CSize();
    // Testing cx alone is enough, because SetDrawImgSize sets both sides or neither.
    if (m_drawSize.cx > 0) return m_drawSize;
    return m_images[static_cast<std::size_t>(index)].Size();
}

int MImageList::GetImageCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_images.size());
}

void MImageList::DelAllImages() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_images.clear();
}
