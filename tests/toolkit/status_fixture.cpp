/*
 * Writes test pictures into the skin folder and window screenshots into a gallery directory.
 * SaveStrip lays solid colour cells side by side in one image, and SaveGif hand-encodes a GIF with
 * one solid frame per colour. SaveBroken writes bytes that begin like a GIF but are not a picture,
 * and SaveGallery saves the host's drawn surface of a window as PNG.
 */
#include "status_fixture.h"

#include <filesystem>
#include <fstream>

#include "tavri/host_test.h"
#include "toolkit_fixture.h"

namespace tktest {

// Turns backslashes into forward slashes and ensures a trailing slash, so an empty folder becomes
// "/".
std::string SkinDir() {
    std::string dir = PaintManager::GetSkinFolder().ToUtf8();
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// Cell i fills columns i*w to i*w+w-1; w=10 with three colours gives a 30-pixel-wide strip.
bool SaveStrip(const std::wstring& name, int w, int h, const std::vector<ARGB>& colors) {
    Image strip(w * static_cast<int>(colors.size()), h);
    for (std::size_t i = 0; i < colors.size(); ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) strip.SetPixel(static_cast<int>(i) * w + x, y, colors[i]);
    return SaveSkinPicture(strip, CString(name));
}

namespace {
// Writes the low 16 bits little-endian: 300 becomes 0x2C then 0x01.
void Put16(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
}  // namespace

// Frame f is painted entirely with table index f, so only the first 128 colours get their own
// entry. Unused entries are black.
bool SaveGif(const std::wstring& name, int w, int h, const std::vector<ARGB>& frameColors, int delayCs) {
    // A 128-entry colour table and a minimum code size of 7 make every LZW
    // code 8 bits wide as long as the table never grows past 256 entries: a
    // clear code every 100 literals keeps it there, so each code is one byte.
    std::string gif = "GIF89a";
    Put16(gif, w);
    Put16(gif, h);
    gif.push_back(static_cast<char>(0xF6));  // global table, 8-bit colour, 128 entries
    gif.push_back(0);
    gif.push_back(0);
    for (int i = 0; i < 128; ++i) {
        const ARGB c = i < static_cast<int>(frameColors.size()) ? frameColors[static_cast<std::size_t>(i)] : 0;
        gif.push_back(static_cast<char>(ARGBRed(c)));
        gif.push_back(static_cast<char>(ARGBGreen(c)));
        gif.push_back(static_cast<char>(ARGBBlue(c)));
    }
    // The looping extension is written only when there is more than one frame.
    if (frameColors.size() > 1) {
        gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    for (std::size_t f = 0; f < frameColors.size(); ++f) {
        gif += std::string("\x21\xF9\x04\x04", 4);  // graphic control: keep the frame, no transparency
        Put16(gif, delayCs);
        gif.push_back(0);
        gif.push_back(0);
        // An image descriptor covering the whole canvas from (0,0), with no local table, followed
        // by the LZW minimum code size of 7.
        gif.push_back(0x2C);
        Put16(gif, 0);
        Put16(gif, 0);
        Put16(gif, w);
        Put16(gif, h);
        gif.push_back(0);
        gif.push_back(7);
        std::string codes;
        const int pixels = w * h;
        for (int p = 0; p < pixels; ++p) {
            // Code 128 is the clear code, sent before every 100th pixel.
            if (p % 100 == 0) codes.push_back(static_cast<char>(128));
            codes.push_back(static_cast<char>(f));
        }
        // Code 129 ends the frame's image data.
        codes.push_back(static_cast<char>(129));
        // Splits the codes into sub-blocks of at most 255 bytes. A 60 by 60 frame gives 3600 + 36
        // + 1 = 3637 bytes: 14 full blocks and one of 67.
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
            gif.push_back(static_cast<char>(n));
            gif += codes.substr(at, n);
        }
        // A zero-length block closes the frame's data.
        gif.push_back(0);
    }
    // The GIF trailer byte ends the file.
    gif.push_back(0x3B);
    return SaveSkinBytes(CString(name), gif);
}

bool SaveBroken(const std::wstring& name) {
    return SaveSkinBytes(CString(name), "GIF89a this is not a picture");
}

bool SaveGallery(HWND hwnd, const std::string& name) {
    std::error_code ec;
    // A failure to create the directory is ignored here; the save result alone is returned.
    std::filesystem::create_directories("/tmp/gallery-status", ec);
    const Image surface = HostTestSurface(hwnd);
    return surface.Save(CString::FromUtf8("/tmp/gallery-status/" + name + ".png"));
}

}  // namespace tktest
