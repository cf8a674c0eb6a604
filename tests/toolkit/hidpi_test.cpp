// On a screen with two device pixels per logical pixel (QT_SCALE_FACTOR=2)
// windows paint at full resolution and pictures come from their double-size
// files, while controls keep working in logical pixels.
#include <cstdlib>

#include "tavri/paint_manager.h"
#include "tavri/keyboard_ctrl.h"
#include "toolkit_fixture.h"

using namespace tktest;

namespace {

// This program's screen: set before the host starts.
[[maybe_unused]] const int g_scale = setenv("QT_SCALE_FACTOR", "2", 1);

constexpr ARGB kRed = 0xFFFF0000;
constexpr ARGB kBlue = 0xFF0000FF;

// Writes "<name>.png" (one colour) and "<name>@2x.png" (a checkerboard of
// device pixels) into the skin folder.
void WritePictures(const CString& name) {
    // A 4 x 4 logical picture at scale 2 is an 8 x 8 surface; PixelRatio 2.
    Image doubled(4, 4);
    ASSERT_EQ(doubled.PixelRatio(), 2);
    std::uint32_t* bits = doubled.Bits();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bits[y * doubled.Stride() + x] = ((x + y) % 2) ? kBlue : kRed;
    ASSERT_TRUE(SaveSkinPicture(doubled, name + L"@2x.png"));
    Image single(4, 4);
    single.Fill(kRed);
    ASSERT_TRUE(SaveSkinPicture(single, name + L".png"));
}

class Picture : public MControlFont {
public:
    Picture(MObject* parent, UINT id, CRect rect, int visible) : MControlFont(parent, id, rect, L"", visible, 1, 1) {}
    void DrawControl(HDC& hdc, CRect) override {
        if (m_image) hdc->DrawImage(*m_image, m_rect.left, m_rect.top);
    }
};
TAVRI_REGISTER_CONTROL(Picture, "HiDpiPicture", kFactoryBoth, new Picture(parent, id, rect, visible))

}  // namespace

TEST(HiDpi, WindowsPaintEveryDevicePixelAndPicturesComeFromDoubleSizeFiles) {
    ASSERT_EQ(GetSurfaceScale(), 2);
    WritePictures(L"hidpi_check");

    // Loaded directly, the double-size file wins and reports logical sizes.
    Image loaded = Image::FromFile(PaintManager::GetSkinFolder() + L"hidpi_check.png");
    ASSERT_FALSE(loaded.IsNull());
    EXPECT_EQ(loaded.PixelRatio(), 2);
    EXPECT_EQ(loaded.Width(), 4);
    EXPECT_EQ(loaded.Height(), 4);

    TestDialog dlg;
    Picture* pic = nullptr;
    TestButton* button = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        pic = d.Make<Picture>(L"HiDpiPicture", 10, CRect(20, 20, 24, 24));
        ASSERT_EQ(pic->SetImage(L"hidpi_check.png", 1), 1);
        button = d.Make<TestButton>(L"TestButton", 11, CRect(100, 40, 140, 60));
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    const Image surface = HostTestSurface(h);
    EXPECT_EQ(surface.PixelRatio(), 2);
    EXPECT_EQ(surface.Width(), 200);
    EXPECT_EQ(surface.Height(), 100);
    // The checkerboard arrives pixel for pixel: nothing was scaled down and up.
    const std::uint32_t* bits = surface.Bits();
    const int stride = surface.Stride();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const ARGB want = ((x + y) % 2) ? kBlue : kRed;
            EXPECT_EQ(bits[(40 + y) * stride + 40 + x] | 0xFF000000u, want) << x << "," << y;
        }
    // Input stays in logical pixels.
    Click(h, 139, 59);
    EXPECT_EQ(button->downs, 1);
    Click(h, 141, 61);
    EXPECT_EQ(button->downs, 1);
    ::DestroyWindow(h);
}

// The keyboard view's outlines land on the keys at two device pixels per
// logical one, not at half their coordinates.
TEST(HiDpi, KeyboardOutlinesSitOnTheirKeys) {
    Image picture(200, 100);
    picture.Fill(0xFF303848);
    ASSERT_TRUE(SaveSkinPicture(picture, L"hidpi_board.png"));
    TestDialog dlg;
    KeyboardCtrl* kb = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        kb = d.Make<KeyboardCtrl>(L"KeyboardCtrl", 12, CRect(0, 0, 200, 100));
        ASSERT_NE(kb, nullptr);
        kb->SetKeyboardImage(L"hidpi_board.png");
        kb->SetWidthAndHeight(200, 100);
        kb->AddKeyItem(L"A", L"A", 4, CRect(100, 40, 160, 90), L"");
        kb->SetKeyColor(4, RGB(255, 0, 0));
        kb->SetKeyboardCtrlMode(104);
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    ASSERT_TRUE(Painted(h));
    Pump(30);
    EXPECT_TRUE(Near(PixelAt(h, 100, 65), kRed));         // left edge of the key
    EXPECT_TRUE(Near(PixelAt(h, 130, 65), 0xFF303848));  // inside it
    EXPECT_TRUE(Near(PixelAt(h, 50, 32), 0xFF303848));   // where half coordinates would put its edge
    ::DestroyWindow(h);
}
