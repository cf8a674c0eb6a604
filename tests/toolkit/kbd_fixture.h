// Test pictures for the keyboard view and the key function picker: solid
// strips and pictures written into a skin folder, so each pixel a test reads
// has one known colour.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "toolkit_fixture.h"

namespace kbdtest {

// The skin folder of the program folder the toolkit uses right now.
inline std::string SkinFolder() {
    const char* dir = std::getenv("KEYLOOM_PROGRAM_DIR");
    return std::string(dir ? dir : ".") + "/skins/theme1/";
}

// Saved under a temporary name and renamed: test programs run side by side
// and must never read a half-written file.
inline bool WriteSkin(const std::string& name, const Image& image, const std::string& folder = SkinFolder()) {
    const std::filesystem::path target = std::filesystem::path(folder) / name;
    std::filesystem::create_directories(target.parent_path());
    const std::string tmp = target.string() + ".tmp" + std::to_string(::getpid());
    if (!image.Save(CString::FromUtf8(tmp))) return false;
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    return !ec;
}

inline Image Solid(int w, int h, ARGB color) {
    Image img(w, h);
    img.Fill(color);
    return img;
}

// A strip of solid frames, one colour each.
inline Image Strip(int frameW, int h, std::initializer_list<ARGB> colors) {
    Image img(frameW * static_cast<int>(colors.size()), h);
    int x = 0;
    for (ARGB c : colors) {
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < frameW; ++i) img.SetPixel(x + i, y, c);
        x += frameW;
    }
    return img;
}

}  // namespace kbdtest
