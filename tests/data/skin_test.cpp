// The product skin as the program finds it beside the built program: every
// picture of the manifest loads through the toolkit with its frames and
// size, every picture name in the program's and the toolkit's sources is in
// the manifest, state frames differ, text stays readable on the pictures it
// is drawn on, the colour wheel shows the colour it stands for, and every
// layout's keyboard picture has a keycap under each key and none elsewhere.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavri/host.h"
#include "tavri/paint_manager.h"
#include "tavri/render.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// frames is the frame count and width the width of one frame. Fields the manifest line leaves out
// stay 0.
struct Entry {
    std::string name;
    int frames = 0, width = 0, height = 0;
};

// Each line is "name frames width height". Blank lines and lines whose first word starts with '#'
// are skipped.
std::vector<Entry> ReadManifest() {
    std::ifstream in(testsupport::SourceDir() + "/data/skins/manifest.txt");
    std::vector<Entry> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Entry e;
        // Extraction fails on a blank or all-whitespace line, which is then skipped like a
        // comment.
        if (!(words >> e.name) || e.name[0] == '#') continue;
        words >> e.frames >> e.width >> e.height;
        out.push_back(e);
    }
    return out;
}

// Each line is "name #RRGGBB". The first character is dropped, the rest is read as hex and alpha
// is forced opaque, so "#1E1E1E" gives 0xFF1E1E1E.
std::map<std::string, ARGB> ReadPalette() {
    std::ifstream in(testsupport::SourceDir() + "/data/skins/palette.txt");
    std::map<std::string, ARGB> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, colour;
        if (!(words >> name >> colour) || name[0] == '#') continue;
        // std::stoul throws for a colour with no hex digits after the first character, which ends
        // the test with an exception. A repeated name keeps its last colour.
        out[name] = 0xFF000000u | static_cast<ARGB>(std::stoul(colour.substr(1), nullptr, 16));
    }
    return out;
}

std::unique_ptr<Image> Load(const std::string& name) {
    // The name is relative to the skin folder and converted from UTF-8, so subfolders are written
    // as "icon/...".
    return MRender::LoadImageFromFile(PaintManager::GetSkinFolder() + CString::FromUtf8(name));
}

// Picture names as the sources write them ("icon\\tab_home.png",
// "icon//icon_pc.png") compared as the file system sees them.
std::string Normalised(std::string name) {
    // Backslashes become slashes first, then repeated slashes collapse. After source unescaping,
    // "icon\\tab_home.png" becomes "icon/tab_home.png", and "icon//icon_pc.png" becomes
    // "icon/icon_pc.png".
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string out;
    for (char c : name)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

// ---- colour arithmetic -------------------------------------------------------

double Channel(int v) {
    // Converts an 8-bit sRGB channel to linear light: a straight segment up to 0.04045, then the
    // 2.4 power curve.
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(ARGB c) {
    // Relative luminance, from 0 for black to 1 for white, with green weighted most.
    return 0.2126 * Channel(ARGBRed(c)) + 0.7152 * Channel(ARGBGreen(c)) + 0.0722 * Channel(ARGBBlue(c));
}

double Contrast(ARGB a, ARGB b) {
    const double la = Luminance(a), lb = Luminance(b);
    // Contrast ratio from 1 (equal colours) to 21. White against black gives (1 + 0.05) / (0 +
    // 0.05) = 21. The argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` over the opaque `under`, plain alpha.
ARGB Over(ARGB top, ARGB under) {
    // The result is always opaque; the top pixel's alpha decides the mix.
    const int a = ARGBAlpha(top);
    // The + 127 rounds to nearest. For example, a = 128, t = 255, u = 0 gives (32640 + 127) / 255
    // = 128.
    auto mix = [a](int t, int u) { return (t * a + u * (255 - a) + 127) / 255; };
    return MakeARGB(255, mix(ARGBRed(top), ARGBRed(under)), mix(ARGBGreen(top), ARGBGreen(under)),
                    mix(ARGBBlue(top), ARGBBlue(under)));
}

int Distance(ARGB a, ARGB b) {
    // The largest difference over the four channels, alpha included, from 0 to 255; a single
    // channel off by 30 gives 30.
    return std::max({std::abs(ARGBRed(a) - ARGBRed(b)), std::abs(ARGBGreen(a) - ARGBGreen(b)),
                     std::abs(ARGBBlue(a) - ARGBBlue(b)), std::abs(ARGBAlpha(a) - ARGBAlpha(b))});
}

class SkinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 0 keeps values already set in the environment, so a caller can still
        // choose another platform or program folder.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir().c_str(), 0);
        // Static so that argc and argv outlive this function for any part of the host that keeps
        // them after initialisation.
        static int argc = 1;
        static char name[] = "skin_test";
        static char* argv[] = {name, nullptr};
        // If initialisation fails, the suite's tests do not run their bodies.
        ASSERT_TRUE(HostInitialize(argc, argv));
    }
    // Runs once after all SkinTest tests, pairing the single HostInitialize above.
    static void TearDownTestSuite() { HostShutdown(); }
};

TEST_F(SkinTest, EveryManifestPictureLoadsWithItsFramesAndSize) {
    const std::vector<Entry> manifest = ReadManifest();
    ASSERT_FALSE(manifest.empty());
    for (const Entry& e : manifest) {
        SCOPED_TRACE(e.name);
        const auto image = Load(e.name);
        ASSERT_TRUE(image) << "missing or unreadable";
        // A GIF holds its frames as animation frames of one frame-size picture. Any other picture
        // is one horizontal strip with a single frame, so 4 frames of width 100 make a
        // 400-pixel-wide picture.
        const bool animated = e.name.ends_with(".gif");
        EXPECT_EQ(image->Width(), animated ? e.width : e.frames * e.width);
        EXPECT_EQ(image->Height(), e.height);
        EXPECT_EQ(image->GetFrameCount(), animated ? e.frames : 1);
    }
    // The window and tray icon is loaded by its full path, as the main window does.
    HICON icon = MRender::LoadIconFromFile(PaintManager::GetSkinFolder() + L"Keyloom.ico");
    EXPECT_NE(icon, nullptr);
    // The handle is released whether or not the load succeeded.
    DestroyIcon(icon);
}

// Share of a frame's pixels that differ clearly between two frames.
double ChangedShare(const Image& a, int ax, const Image& b, int bx, int w, int h) {
    // A pixel counts as changed when any channel, alpha included, differs by more than 20. ax and
    // bx are horizontal offsets, so two frames of one strip can be compared within the same
    // picture.
    int changed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) changed += Distance(a.GetPixel(ax + x, y), b.GetPixel(bx + x, y)) > 20;
    return static_cast<double>(changed) / (w * h);
}

TEST_F(SkinTest, EveryFrameOfAStripLooksDifferentAndNoneIsEmpty) {
    for (const Entry& e : ReadManifest()) {
        if (e.frames < 2) continue;
        SCOPED_TRACE(e.name);
        auto image = Load(e.name);
        ASSERT_TRUE(image);
        std::vector<Image> frames;
        std::vector<int> origin;
        // A GIF has its frame selected and a copy taken, read from x = 0. A strip reuses copies of
        // the whole picture, with frame k starting at k * width.
        for (int k = 0; k < e.frames; ++k) {
            if (image->GetFrameCount() > 1) {
                image->SelectActiveFrame(k);
                frames.push_back(*image);
                origin.push_back(0);
            } else {
                frames.push_back(*image);
                origin.push_back(k * e.width);
            }
        }
        for (int k = 0; k < e.frames; ++k) {
            int ink = 0;
            for (int y = 0; y < e.height; ++y)
                for (int x = 0; x < e.width; ++x) ink += ARGBAlpha(frames[k].GetPixel(origin[k] + x, y)) > 128;
            EXPECT_GT(ink, 0) << "frame " << k << " is empty";
            // Each pair of frames is compared once; at least 1% of a frame's pixels must differ
            // clearly.
            for (int j = 0; j < k; ++j)
                EXPECT_GE(ChangedShare(frames[j], origin[j], frames[k], origin[k], e.width, e.height), 0.01)
                    << "frames " << j << " and " << k << " look alike";
        }
    }
}

TEST_F(SkinTest, EveryPictureNamedInTheSourcesIsInTheManifest) {
    std::set<std::string> listed;
    for (const Entry& e : ReadManifest()) listed.insert(e.name);
    // A string literal (wide or not) whose text ends in a picture extension.
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*\.(?:png|gif|ico))")re", std::regex::icase);
    std::set<std::string> found, missing;
    for (const char* folder : {"app", "toolkit"}) {
        const fs::path root = fs::path(testsupport::SourceDir()) / folder;
        // A missing source folder is skipped rather than failing, so only the folders present are
        // scanned.
        if (!fs::exists(root)) continue;
        for (const auto& file : fs::recursive_directory_iterator(root)) {
            const std::string ext = file.path().extension().string();
            // Only .cpp, .h and .in files are read; other files and directories are ignored.
            if (!file.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".in")) continue;
            std::ifstream in(file.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
                std::string name = (*m)[1].str();
                // Source escapes: "\\" is one backslash.
                name = std::regex_replace(name, std::regex(R"(\\\\)"), "\\");
                if (name.find('%') != std::string::npos) continue;  // a format, not a name
                if (name.front() == '.') continue;                   // an extension alone names no picture
                // Normalising to the manifest's form lets "icon\\a.png" and "icon//a.png" match
                // the listed "icon/a.png".
                name = Normalised(name);
                found.insert(name);
                if (!listed.count(name)) missing.insert(name + " (" + file.path().string() + ")");
            }
        }
    }
    // A literal known to be in the sources must be found, so a pattern that matches nothing fails
    // here instead of passing with nothing checked.
    EXPECT_TRUE(found.count("img_tip_bk.png")) << "the scan no longer sees the key tip's background";
    // Every missing name is reported with the file that uses it, not just the first.
    for (const std::string& m : missing) ADD_FAILURE() << "not in data/skins/manifest.txt: " << m;
}

// "name.png" -> "name@2x.png": the picture for screens of twice the density.
std::string Double(const std::string& name) {
    const auto dot = name.rfind('.');
    return name.substr(0, dot) + "@2x" + name.substr(dot);
}

// Mean difference per channel between a picture and its double-size
// rendering boxed down to the same size, over premultiplied colour so that
// transparent pixels count by their coverage alone.
double MeanDifferenceOfHalf(const Image& one, const Image& two) {
    // Multiplies a channel by alpha / 255. Shifts 0, 8 and 16 pick the blue, green and red bytes
    // of the 0xAARRGGBB value.
    auto premultiplied = [](ARGB p, int shift) { return ((p >> shift) & 0xFF) * ARGBAlpha(p) / 255.0; };
    double total = 0;
    for (int y = 0; y < one.Height(); ++y)
        for (int x = 0; x < one.Width(); ++x) {
            const ARGB a = one.GetPixel(x, y);
            // The 2x2 block in the double-size picture that covers pixel (x, y) of the single-size
            // one.
            const ARGB quad[4] = {two.GetPixel(2 * x, 2 * y), two.GetPixel(2 * x + 1, 2 * y),
                                  two.GetPixel(2 * x, 2 * y + 1), two.GetPixel(2 * x + 1, 2 * y + 1)};
            for (int shift : {0, 8, 16}) {
                double half = 0;
                for (ARGB q : quad) half += premultiplied(q, shift) / 4;
                total += std::fabs(half - premultiplied(a, shift));
            }
            double alpha = 0;
            for (ARGB q : quad) alpha += ARGBAlpha(q) / 4.0;
            // Alpha is compared directly, because the colour terms above already weigh coverage.
            total += std::fabs(alpha - ARGBAlpha(a));
        }
    // Averaged over four channels and every pixel, giving a mean on the 0 to 255 scale.
    return total / (4.0 * one.Width() * one.Height());
}

TEST_F(SkinTest, EveryPictureAlsoComesAtTwiceItsSizeAsTheSameArt) {
    std::vector<std::string> names;
    for (const Entry& e : ReadManifest())
        if (!e.name.ends_with(".ico")) names.push_back(e.name);  // an icon file holds every size itself
    for (const auto& file : fs::directory_iterator(fs::path(testsupport::SourceDir()) / "data" / "layouts")) {
        pugi::xml_document doc;
        // A file that is not XML, or that fails to parse, adds no name.
        if (file.path().extension() == ".xml" && doc.load_file(file.path().c_str()))
            names.push_back(std::string("keyboard/") +
                            doc.child("device.info").child("Keyboard").attribute("image").as_string());
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto one = Load(name);
        auto two = Load(Double(name));
        ASSERT_TRUE(one && two);
        ASSERT_EQ(two->Width(), 2 * one->Width());
        ASSERT_EQ(two->Height(), 2 * one->Height());
        // Both sizes must have the same number of animation frames, and each frame is compared
        // with its double.
        ASSERT_EQ(two->GetFrameCount(), one->GetFrameCount());
        for (int k = 0; k < one->GetFrameCount(); ++k) {
            one->SelectActiveFrame(k);
            two->SelectActiveFrame(k);
            // Below a mean of 4 per channel, the larger picture counts as the same art at twice
            // the size.
            EXPECT_LT(MeanDifferenceOfHalf(*one, *two), 4.0) << "frame " << k;
        }
    }
}

// ---- readable text -------------------------------------------------------------

struct TextOn {
    // Path relative to the skin folder. It must also be in the manifest, whose frame width locates
    // the frame.
    const char* picture;
    // Index of the frame in the strip. Frame k starts at k * frameWidth.
    int frame;
    CRect area;  // in the frame; an empty one means the frame inset by 4
    // Opaque text colour that the contrast is measured against.
    ARGB text;
    const char* what;
};

// kDisabled is the grey checked for disabled captions, edit text and secondary device names.
constexpr ARGB kWhite = 0xFFFFFFFF, kDisabled = 0xFF808080;

TEST_F(SkinTest, TextStaysReadableOnThePicturesBehindIt) {
    const TextOn cases[] = {
        {"btn_apply.png", 0, {}, kWhite, "button caption"},
        {"btn_apply.png", 1, {}, kWhite, "button caption, hover"},
        {"btn_apply.png", 2, {}, kWhite, "button caption, pressed"},
        {"btn_apply.png", 3, {}, kDisabled, "disabled button caption"},
        {"img_customkey.png", 0, {}, kWhite, "key label"},
        {"img_customkey.png", 1, {}, kWhite, "key label, hover"},
        {"img_customkey.png", 2, {}, kWhite, "key label, checked"},
        {"img_edit.png", 0, {}, kWhite, "edit text"},
        {"img_edit.png", 2, {}, kWhite, "edit text while editing"},
        {"img_edit.png", 3, {}, kDisabled, "disabled edit text"},
        {"img_combobox.png", 0, {4, 4, 126, 26}, kWhite, "combo box text"},
        {"img_combobox.png", 1, {4, 4, 126, 26}, kWhite, "combo box text, hover"},
        {"img_combobox.png", 2, {4, 4, 126, 26}, kWhite, "combo box text, open"},
        {"img_combobox.png", 3, {4, 4, 126, 26}, kDisabled, "disabled combo box text"},
        {"img_device_state.png", 1, {12, 6, 214, 32}, kWhite, "current device name"},
        {"img_device_state.png", 0, {12, 6, 214, 32}, kDisabled, "other connected device name"},
        {"icon/tab_home.png", 0, {8, 46, 72, 72}, 0xFFADADAD, "tab title"},
        {"icon/tab_home.png", 1, {8, 46, 72, 72}, 0xFFADADAD, "tab title, hover"},
        {"icon/tab_home.png", 2, {8, 46, 72, 72}, 0xFFADADAD, "tab title, selected"},
        {"main_bkg.png", 0, {0, 0, 1280, 720}, kWhite, "heading and product texts"},
        {"main_bkg.png", 0, {0, 0, 1280, 720}, 0xFFE6E6E6, "macro page texts"},
        {"main_bkg.png", 0, {0, 0, 1280, 720}, 0xFF969696, "version and notice lines"},
        {"main_bkg.png", 0, {0, 0, 1280, 720}, 0xFFFF0000, "connection status line"},
        {"pic_caption.png", 0, {0, 4, 1280, 44}, kWhite, "product caption (the band it is centred in)"},
        {"bk_prompt.png", 0, {10, 10, 370, 190}, kWhite, "message box texts"},
        {"img_tip_bk.png", 0, {}, 0xFFC8C8C8, "key tip title"},
        {"img_tip_bk.png", 0, {}, kWhite, "key tip lines"},
        {"icon/icon_battery_bkg.png", 0, {3, 3, 37, 17}, kWhite, "battery percentage, empty"},
    };
    // Transparent parts of a picture show the window, so each pixel is judged over the palette's
    // "bg" colour.
    const ARGB window = ReadPalette().at("bg");
    for (const TextOn& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + ": " + c.what);
        const auto image = Load(c.picture);
        ASSERT_TRUE(image);
        int frameWidth = 0;
        // The frame width comes from the manifest; a picture missing from it leaves 0 and fails
        // the ASSERT below.
        for (const Entry& e : ReadManifest())
            if (e.name == c.picture) frameWidth = e.width;
        ASSERT_GT(frameWidth, 0);
        // The default area is the frame inset by 4 on each side. A 120 x 30 frame gives (4, 4,
        // 116, 26).
        const CRect area = c.area.IsRectEmpty() ? CRect(4, 4, frameWidth - 4, image->Height() - 4) : c.area;
        double worst = 100;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                worst = std::min(worst, Contrast(c.text, Over(image->GetPixel(c.frame * frameWidth + x, y), window)));
        EXPECT_GE(worst, 4.5);
    }
    // The battery percentage over a full level, the level drawn over the outline.
    const auto outline = Load("icon/icon_battery_bkg.png");
    const auto level = Load("icon/icon_batteryvalue.png");
    ASSERT_TRUE(outline && level);
    double worst = 100;
    // Both pictures are sampled at the same coordinates, so their pixels are taken to line up. The
    // level is composited over the outline, and the outline over the window.
    for (int y = 3; y < 17; ++y)
        for (int x = 3; x < 37; ++x)
            worst = std::min(worst, Contrast(kWhite, Over(level->GetPixel(x, y), Over(outline->GetPixel(x, y), window))));
    EXPECT_GE(worst, 4.5) << "battery percentage, full";
}

// The list marker sits on rows that the toolkit fills with its selection
// colour; as a graphic it needs 3:1 against that row and the list behind it.
TEST_F(SkinTest, ListMarkerStandsOutOnSelectedAndPlainRows) {
    const auto marker = Load("icon/icon_circle.png");
    ASSERT_TRUE(marker);
    // The marker is checked on the selected-row colour and on the window colour, in both frames.
    const ARGB rows[] = {0xFF285055, ReadPalette().at("bg")};
    for (int frame : {0, 1}) {
        for (ARGB row : rows) {
            double best = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const ARGB p = marker->GetPixel(frame * 16 + x, y);
                    // Only pixels more than 200 opaque count. The best one must reach 3:1, so at
                    // least one solid marker pixel stands out from the row.
                    if (ARGBAlpha(p) > 200) best = std::max(best, Contrast(Over(p, row), row));
                }
            EXPECT_GE(best, 3.0) << "frame " << frame << " on row " << std::hex << row;
        }
    }
}

// ---- colour wheel ----------------------------------------------------------------

ARGB Hsv(double hue, double sat) {
    // The hue is split into six 60-degree sectors; x is the rising or falling component within the
    // sector.
    const double hp = std::fmod(hue, 360.0) / 60.0;
    const double x = 1 - std::fabs(std::fmod(hp, 2.0) - 1);
    const double table[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    // % 6 maps the index back into the table range should hp reach 6.
    const double* pure = table[static_cast<int>(hp) % 6];
    // Value is always full: lower saturation only mixes toward white. For hue 0 at saturation 0.5,
    // the colour is (255, 128, 128).
    auto level = [&](double p) { return static_cast<int>(std::lround(255 * (1 - sat * (1 - p)))); };
    return MakeARGB(255, level(pure[0]), level(pure[1]), level(pure[2]));
}

TEST_F(SkinTest, ColourWheelShowsHueByAngleAndSaturationByRadius) {
    const auto wheel = Load("img_circlepalette.png");
    ASSERT_TRUE(wheel);
    // The wheel is taken as a circle filling the picture's width, centred at (r, r).
    const double r = wheel->Width() / 2.0;
    const double pi = std::acos(-1.0);
    for (int hue = 0; hue < 360; hue += 15) {
        for (double sat : {0.25, 0.5, 0.75, 0.95}) {
            // Hue 0 points right and grows counter-clockwise on screen.
            const double a = hue * pi / 180;
            const int x = static_cast<int>(r + sat * r * std::cos(a));
            // Screen y grows downward, so the sine is subtracted to put increasing hue
            // counter-clockwise.
            const int y = static_cast<int>(r - sat * r * std::sin(a));
            // The colour the picker will read back from the pixel's own place.
            const double px = x + 0.5 - r, py = r - (y + 0.5);
            const double shownHue = std::fmod(std::atan2(py, px) * 180 / pi + 360, 360);
            const double shownSat = std::hypot(px, py) / r;
            EXPECT_LE(Distance(wheel->GetPixel(x, y), Hsv(shownHue, shownSat)), 6)
                << "hue " << hue << " saturation " << sat;
        }
    }
    // The centre has saturation 0 and must be white, within 6 per channel.
    EXPECT_LE(Distance(wheel->GetPixel(static_cast<int>(r), static_cast<int>(r)), 0xFFFFFFFF), 6);
    // The corner lies outside the circle and must be fully transparent.
    EXPECT_EQ(ARGBAlpha(wheel->GetPixel(0, 0)), 0);
}

// ---- keyboard pictures -------------------------------------------------------------

TEST_F(SkinTest, KeyboardPicturesHaveACapUnderEveryKeyAndNoneElsewhere) {
    const auto palette = ReadPalette();
    // "kbd_plate" and "kbd_case" are the only colours that count as bare, with no cap.
    const ARGB plate = palette.at("kbd_plate"), body = palette.at("kbd_case");
    const fs::path folder = fs::path(testsupport::SourceDir()) / "data" / "layouts";
    int layouts = 0;
    for (const auto& file : fs::directory_iterator(folder)) {
        if (file.path().extension() != ".xml") continue;
        ++layouts;
        SCOPED_TRACE(file.path().filename().string());
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(file.path().c_str()));
        const pugi::xml_node board = doc.child("device.info").child("Keyboard");
        const auto picture = Load(std::string("keyboard/") + board.attribute("image").as_string());
        ASSERT_TRUE(picture) << "no picture drawn for this layout";
        const int w = board.attribute("width").as_int(), h = board.attribute("height").as_int();
        // The picture must match the size the layout declares, so key rectangles map onto it pixel
        // for pixel.
        ASSERT_EQ(picture->Width(), w);
        ASSERT_EQ(picture->Height(), h);

        std::vector<CRect> keys;
        for (pugi::xml_node k : board.child("KeyItems").children("key")) {
            int x, y, kw, kh;
            // The rect attribute is "x,y,width,height". It is turned into an exclusive
            // left/top/right/bottom rectangle.
            ASSERT_EQ(std::sscanf(k.attribute("rect").as_string(), "%d,%d,%d,%d", &x, &y, &kw, &kh), 4);
            keys.emplace_back(x, y, x + kw, y + kh);
        }
        ASSERT_FALSE(keys.empty());
        // A pixel within 8 per channel of the plate or case colour counts as bare.
        auto bare = [&](ARGB p) { return Distance(p, plate) <= 8 || Distance(p, body) <= 8; };
        // Inside every key: a cap, never the bare case or plate.
        for (const CRect& k : keys) {
            // The centre plus points 4 pixels inside each corner. Right and bottom are exclusive,
            // hence the - 5.
            const CPoint probes[] = {k.CenterPoint(), {k.left + 4, k.top + 4}, {k.right - 5, k.top + 4},
                                     {k.left + 4, k.bottom - 5}, {k.right - 5, k.bottom - 5}};
            for (const CPoint& p : probes)
                EXPECT_FALSE(bare(picture->GetPixel(p.x, p.y)))
                    << "no cap at " << p.x << "," << p.y << " in key " << k.left << "," << k.top;
        }
        // Away from the keys (and the case's rim): bare case or plate.
        int stray = 0;
        CPoint firstStray;
        // Samples every third pixel with a 20-pixel margin, skipping the case's rim.
        for (int y = 20; y < h - 20; y += 3)
            for (int x = 20; x < w - 20; x += 3) {
                const bool nearKey = std::any_of(keys.begin(), keys.end(), [&](const CRect& k) {
                    // A 2-pixel margin around each key tolerates antialiased cap edges.
                    return x >= k.left - 2 && x < k.right + 2 && y >= k.top - 2 && y < k.bottom + 2;
                });
                // The post-increment tests the old count, so only the first stray pixel's place is
                // recorded.
                if (!nearKey && !bare(picture->GetPixel(x, y)) && stray++ == 0) firstStray = CPoint(x, y);
            }
        EXPECT_EQ(stray, 0) << "cap-like pixels away from the keys, the first at " << firstStray.x << ","
                            << firstStray.y;
        // Legends stay readable on the cap's top face (its upper band, above the legend).
        const CRect& first = keys.front();
        double worst = 100;
        // Only the first key's upper band, 4 pixels below its top and 6 in from its sides, is
        // checked against the legend colour.
        for (int x = first.left + 6; x < first.right - 6; ++x)
            worst = std::min(worst, Contrast(palette.at("kbd_legend"), picture->GetPixel(x, first.top + 4)));
        EXPECT_GE(worst, 4.5) << "legend on the keycap";
    }
    // Fails if the layouts folder held no .xml file, which would otherwise pass with nothing
    // checked.
    EXPECT_GT(layouts, 0);
}

}  // namespace
