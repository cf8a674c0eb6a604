// The real screen source on private Xvfb screens: the root window is painted
// in known colours and the captures, the cells and the screen light's grid
// must show them, at full size and sampled down by the server, with and
// without XRender. Skipped (with the reason) where no X server can be started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "effects/screen_grid.h"
#include "effects/screen_light.h"
#include "platform/screen_source.h"
#include "test_servers.h"
#include "test_support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using effects::MakeColour;

namespace {

using testsupport::WaitUntil;

class X11Test : public ::testing::Test {
protected:
    void TearDown() override { ClosePainter(); }

    // A fresh server of this size (the one before ends); false with why_ set.
    bool Serve(int width, int height, const std::vector<std::string>& options = {}) {
        ClosePainter();
        server_.Stop();
        width_ = width;
        height_ = height;
        if (!server_.Start(width, height, &why_, options)) return false;
        painter_ = XOpenDisplay(server_.Display().c_str());
        if (!painter_) {
            why_ = "the painter could not connect";
            return false;
        }
        root_ = DefaultRootWindow(painter_);
        gc_ = XCreateGC(painter_, root_, 0, nullptr);
        return true;
    }
    void ClosePainter() {
        if (!painter_) return;
        XFreeGC(painter_, gc_);
        XCloseDisplay(painter_);
        painter_ = nullptr;
    }
    // 24-bit TrueColor: the pixel value is 0xRRGGBB.
    void Fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(painter_, gc_, rgb);
        XFillRectangle(painter_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(painter_, False);
    }
    // Cell (c, r) of a w x h screen covers the pixels x with 18x / w == c (and
    // likewise y).
    static int Edge(int i, int n, int size) { return (i * size + n - 1) / n; }
    static unsigned long CellRgb(int c, int r) { return (static_cast<unsigned long>(c * 14) << 16) | (static_cast<unsigned long>(r * 40) << 8) | 0x55; }
    static effects::Colour CellColour(int c, int r) { return MakeColour(c * 14, r * 40, 0x55); }
    void PaintCells(int w, int h) {
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 18; ++c)
                Fill(Edge(c, 18, w), Edge(r, 6, h), Edge(c + 1, 18, w) - Edge(c, 18, w), Edge(r + 1, 6, h) - Edge(r, 6, h),
                     CellRgb(c, r));
    }
    // Every pixel its own colour: x in the top 12 bits, y in the low 12.
    static unsigned long Where(int x, int y) { return (static_cast<unsigned long>(x) << 12) | static_cast<unsigned long>(y); }
    void PaintCoordinates() {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) pixels[static_cast<std::size_t>(y * width_ + x)] = static_cast<std::uint32_t>(Where(x, y));
        Visual* visual = DefaultVisual(painter_, DefaultScreen(painter_));
        XImage* image = XCreateImage(painter_, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                     static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, width_ * 4);
        ASSERT_NE(image, nullptr);
        XPutImage(painter_, root_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        XSync(painter_, False);
        image->data = nullptr;  // the vector's
        XDestroyImage(image);
    }
    static std::uint32_t PixelAt(const platform::ScreenImage& image, int x, int y) {
        std::uint32_t pixel;
        std::memcpy(&pixel, image.data + y * image.stride + x * 4, 4);
        return pixel & 0xFFFFFF;
    }
    // Tells the source's connection the root window is now w x h, as the
    // server does after a resolution switch (Xvfb cannot switch).
    void AnnounceRootSize(int w, int h) {
        XEvent event{};
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.event = root_;
        event.xconfigure.window = root_;
        event.xconfigure.width = w;
        event.xconfigure.height = h;
        XSendEvent(painter_, root_, False, StructureNotifyMask, &event);
        XSync(painter_, False);
    }
    void ExpectCells(const platform::ScreenImage& image) {
        effects::ScreenCells cells;
        effects::ReduceScreen(image, &cells);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 18; ++c)
                EXPECT_EQ(cells[static_cast<std::size_t>(r * 18 + c)], CellColour(c, r)) << c << "," << r;
    }

    effects_test::PrivateXServer server_;
    std::string why_;
    int width_ = 0;
    int height_ = 0;
    Display* painter_ = nullptr;
    Window root_ = 0;
    GC gc_{};
};

TEST_F(X11Test, SourceCapturesTheWholeRootWindow) {
    if (!Serve(1920, 1080)) GTEST_SKIP() << "no X server here: " << why_;
    Fill(0, 0, 1920, 1080, 0x000000);
    Fill(1900, 1000, 20, 80, 0x123456);
    auto source = platform::MakeX11ScreenSource(server_.Display());
    ASSERT_NE(source, nullptr);
    platform::ScreenImage image;
    ASSERT_TRUE(source->Capture(&image));
    EXPECT_EQ(image.width, 1920);
    EXPECT_EQ(image.height, 1080);
    EXPECT_GE(image.stride, 1920 * 4);
    EXPECT_EQ(PixelAt(image, 1910, 1050), 0x123456u);
    EXPECT_EQ(image.redMask, 0xFF0000u);

    // Later captures see later paint.
    Fill(1900, 1000, 20, 80, 0xABCDEF);
    ASSERT_TRUE(source->Capture(&image));
    EXPECT_EQ(PixelAt(image, 1910, 1050), 0xABCDEFu);
}

// With damage reports a still screen is handed out again without a copy;
// drawing anywhere, in a window on the root too, makes the next capture copy,
// and so does a quarter of a second without any report. Without the
// extension every capture copies.
TEST_F(X11Test, AStillScreenIsNotCopiedAgainUntilSomethingIsDrawn) {
    for (const bool damage : {true, false}) {
        SCOPED_TRACE(damage ? "with damage reports" : "without the extension");
        if (!Serve(1920, 1080, damage ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "DAMAGE"}))
            GTEST_SKIP() << "no X server here: " << why_;
        Fill(0, 0, 1920, 1080, 0x000000);
        const Window window = XCreateSimpleWindow(painter_, root_, 100, 100, 200, 200, 0, 0, 0x000000);
        XMapWindow(painter_, window);
        XSync(painter_, False);
        auto source = platform::MakeX11ScreenSource(server_.Display(), 480, 270);
        ASSERT_NE(source, nullptr);
        platform::ScreenImage image;
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_FALSE(image.unchanged);
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_EQ(image.unchanged, damage);
        EXPECT_EQ(PixelAt(image, 50, 50), 0x000000u);

        Fill(0, 0, 120, 80, 0x123456);
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_FALSE(image.unchanged);
        EXPECT_EQ(PixelAt(image, 10, 10), 0x123456u);
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_EQ(image.unchanged, damage);
        EXPECT_EQ(PixelAt(image, 10, 10), 0x123456u);

        // Drawn in the window, not on the root itself: (150, 150) is sample (37, 37).
        GC gc = XCreateGC(painter_, window, 0, nullptr);
        XSetForeground(painter_, gc, 0xABCDEF);
        XFillRectangle(painter_, window, gc, 0, 0, 200, 200);
        XSync(painter_, False);
        XFreeGC(painter_, gc);
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_FALSE(image.unchanged);
        EXPECT_EQ(PixelAt(image, 37, 37), 0xABCDEFu);

        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_FALSE(image.unchanged);
        XDestroyWindow(painter_, window);
    }
}

// The server's samples are the very pixels the full-size path reads: each
// sample names its pixel by colour.
TEST_F(X11Test, SampledSourceTakesTheScreenPixelAtEachSamplePoint) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1366, 768}, std::pair{2560, 1440}, std::pair{400, 200}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        if (!Serve(w, h)) GTEST_SKIP() << "no X server here: " << why_;
        ASSERT_NO_FATAL_FAILURE(PaintCoordinates());
        auto source = platform::MakeX11ScreenSource(server_.Display(), effects::kSampleWidth, effects::kSampleHeight);
        ASSERT_NE(source, nullptr);
        platform::ScreenImage image;
        ASSERT_TRUE(source->Capture(&image));
        ASSERT_EQ(image.width, effects::kSampleWidth);
        ASSERT_EQ(image.height, effects::kSampleHeight);
        EXPECT_EQ(image.screenWidth, w);
        EXPECT_EQ(image.screenHeight, h);
        int wrong = 0;
        for (int sy = 0; sy < image.height; ++sy)
            for (int sx = 0; sx < image.width; ++sx) {
                const int x = platform::SamplePixel(sx, image.width, w), y = platform::SamplePixel(sy, image.height, h);
                if (PixelAt(image, sx, sy) != Where(x, y) && wrong++ < 5)
                    ADD_FAILURE() << "sample " << sx << "," << sy << " is pixel " << (PixelAt(image, sx, sy) >> 12) << ","
                                  << (PixelAt(image, sx, sy) & 0xFFF) << ", not " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);

        // Later captures see later paint.
        Fill(0, 0, w, h, 0xABCDEF);
        ASSERT_TRUE(source->Capture(&image));
        EXPECT_EQ(PixelAt(image, image.width - 1, image.height - 1), 0xABCDEFu);
    }
}

struct Capture {
    const char* name;
    int width, height;
    bool sampled;
    bool render;  // the server has XRender
};
void PrintTo(const Capture& c, std::ostream* out) { *out << c.name; }

class X11CaptureTest : public X11Test, public ::testing::WithParamInterface<Capture> {
protected:
    std::unique_ptr<platform::ScreenSource> Source() {
        return GetParam().sampled
                   ? platform::MakeX11ScreenSource(server_.Display(), effects::kSampleWidth, effects::kSampleHeight)
                   : platform::MakeX11ScreenSource(server_.Display());
    }
    // What the capture must be: sampled only where asked and possible.
    void ExpectSize(const platform::ScreenImage& image, int w, int h) {
        const bool small = GetParam().sampled && GetParam().render;
        EXPECT_EQ(image.width, small ? effects::kSampleWidth : w);
        EXPECT_EQ(image.height, small ? effects::kSampleHeight : h);
        EXPECT_EQ(image.screenWidth, w);
        EXPECT_EQ(image.screenHeight, h);
    }
};

TEST_P(X11CaptureTest, CellsShowThePaintedPicture) {
    const Capture& p = GetParam();
    if (!Serve(p.width, p.height, p.render ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "RENDER"}))
        GTEST_SKIP() << "no X server here: " << why_;
    PaintCells(p.width, p.height);
    auto source = Source();
    ASSERT_NE(source, nullptr);
    platform::ScreenImage image;
    ASSERT_TRUE(source->Capture(&image));
    ExpectSize(image, p.width, p.height);
    ExpectCells(image);
}

// A resolution switch: the next capture takes the root window at its new size.
TEST_P(X11CaptureTest, ANewRootSizeIsCapturedWhole) {
    const Capture& p = GetParam();
    if (!Serve(p.width, p.height, p.render ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "RENDER"}))
        GTEST_SKIP() << "no X server here: " << why_;
    auto source = Source();
    ASSERT_NE(source, nullptr);
    platform::ScreenImage image;
    PaintCells(p.width, p.height);
    ASSERT_TRUE(source->Capture(&image));
    ExpectCells(image);

    const int w = p.width * 2 / 3, h = p.height / 2;
    AnnounceRootSize(w, h);
    PaintCells(w, h);
    ASSERT_TRUE(source->Capture(&image));
    ExpectSize(image, w, h);
    ExpectCells(image);

    AnnounceRootSize(p.width, p.height);
    PaintCells(p.width, p.height);
    ASSERT_TRUE(source->Capture(&image));
    ExpectSize(image, p.width, p.height);
    ExpectCells(image);
}

INSTANTIATE_TEST_SUITE_P(X11, X11CaptureTest,
                         ::testing::Values(Capture{"FullSize", 1920, 1080, false, true},
                                           Capture{"Sampled", 1920, 1080, true, true},
                                           Capture{"SampledUneven", 1366, 768, true, true},
                                           Capture{"SampledWithoutXRender", 1920, 1080, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class X11LightTest : public X11Test {
protected:
    void SetUp() override {
        if (!Serve(1920, 1080)) GTEST_SKIP() << "no X server here: " << why_;
    }
    // The source the screen light makes for itself, on this server.
    effects::ScreenLight::SourceFactory Factory() {
        const std::string display = server_.Display();
        return [display] { return platform::MakeX11ScreenSource(display, effects::kSampleWidth, effects::kSampleHeight); };
    }
};

TEST_F(X11LightTest, GridShowsThePaintedCellsAndRepeatsTheLastOne) {
    PaintCells(1920, 1080);
    effects::ScreenLight light(Factory());
    ASSERT_TRUE(light.StartScreenLight(21, 6));
    light.SetScreenLightActive(true);
    ASSERT_TRUE(WaitUntil([&] { return light.SampleCount() > 0; }, 5s));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 18; ++c) EXPECT_EQ(light.GridColour(c, r), CellColour(c, r)) << c << "," << r;
    for (int c = 18; c <= 20; ++c)
        for (int r = 0; r < 6; ++r) EXPECT_EQ(light.GridColour(c, r), CellColour(17, 5));

    // A new picture shows up in a later sample.
    Fill(0, 0, 1920, 1080, 0xFFFFFF);
    ASSERT_TRUE(WaitUntil([&] { return light.GridColour(9, 3) == MakeColour(255, 255, 255); }, 2s));
}

TEST_F(X11LightTest, BlackScreenGivesColoursBelowTwoEverywhere) {
    Fill(0, 0, 1920, 1080, 0x000000);
    effects::ScreenLight light(Factory());
    ASSERT_TRUE(light.StartScreenLight(21, 8));
    light.SetScreenLightActive(true);
    ASSERT_TRUE(WaitUntil([&] { return light.SampleCount() > 0; }, 5s));
    for (int c = 0; c < 21; ++c)
        for (int r = 0; r < 8; ++r) EXPECT_LT(light.GridColour(c, r), 2u) << c << "," << r;
}

TEST_F(X11LightTest, AServerThatGoesAwayLeavesTheProcessAndTheThreadRunning) {
    Fill(0, 0, 1920, 1080, 0x00FF00);
    effects::ScreenLight light(Factory());
    ASSERT_TRUE(light.StartScreenLight(18, 6));
    light.SetScreenLightActive(true);
    ASSERT_TRUE(WaitUntil([&] { return light.SampleCount() > 2; }, 5s));
    ClosePainter();

    // The lost connection must not end this process (Xlib's default would).
    server_.Stop();
    std::this_thread::sleep_for(300ms);
    const auto samples = light.SampleCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(light.SampleCount(), samples);
    EXPECT_TRUE(light.IsRunning());
    EXPECT_EQ(light.GridColour(4, 4), MakeColour(0, 255, 0)) << "the last good sample stays";
    light.Stop();
}

TEST(X11WithoutServer, NoDisplayGivesNoSourceAndTheLightKeepsTrying) {
    EXPECT_EQ(platform::MakeX11ScreenSource(":7391"), nullptr);
    effects::ScreenLight light([] { return platform::MakeX11ScreenSource(":7391"); });
    ASSERT_TRUE(light.StartScreenLight(18, 6));
    light.SetScreenLightActive(true);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(light.SampleCount(), 0u);
    EXPECT_TRUE(light.IsRunning());
}

}  // namespace
