// MImageList: icons for list controls, kept in order and drawn by index.
// Not created through the factory; the program owns it and hands it to a
// list (DListBox::SetImageList), which keeps a plain pointer.
#pragma once

#include <mutex>
#include <vector>

#include "tavri/render.h"
#include "tavri/types.h"

class TAVRI_EXPORT MImageList {
public:
    MImageList();
    ~MImageList();
    MImageList(const MImageList&) = delete;
    MImageList& operator=(const MImageList&) = delete;

    // Loads a skin file (a name under the skin folder, or an absolute path);
    // with a width and height above 0 the icon is scaled to that size once.
    // Returns the new index, or -1 when the file does not load.
    int AddImage(const wchar_t* file, int width = 0, int height = 0);
    // Before `index` (-1 or the count: at the end); -1 for a bad index or a
    // file that does not load.
    int InsertImage(int index, const wchar_t* file, int width = 0, int height = 0);
    // The icon centred in `rect`, at the drawing size when one is set
    // (SetDrawImgSize), else at its own. 0 for a bad index.
    int DrawItemIcon(HDC& hdc, int index, CRect rect) const;
    // 0 x 0: each icon at its own size.
    void SetDrawImgSize(int width, int height);
    // The size icon `index` is drawn at; (0, 0) for a bad index.
    CSize GetIconSize(int index) const;
    int GetImageCount() const;
    void DelAllImages();

private:
    static bool Load(const wchar_t* file, int width, int height, Image* out);

    std::vector<Image> m_images;
    CSize m_drawSize;
    mutable std::mutex m_lock;
};
