// Test pictures for the status and picker tests: solid-colour strips saved
// as PNG through the Image API, and animated GIFs written by a tiny encoder
// (the Image API saves PNG only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavri/tavri.h"

namespace tktest {

// The skin folder as a native path, with a trailing slash.
std::string SkinDir();
// A strip of `colors.size()` frames, each w x h of one colour, saved as `name`
// in the skin folder. True when saved.
bool SaveStrip(const std::wstring& name, int w, int h, const std::vector<ARGB>& colors);
// An animated GIF of solid frames (one colour each, opaque), `delayCs`
// hundredths of a second per frame.
bool SaveGif(const std::wstring& name, int w, int h, const std::vector<ARGB>& frameColors, int delayCs = 1);
// Bytes that are no picture at all.
bool SaveBroken(const std::wstring& name);
// The window's surface saved as a PNG under /tmp/gallery-status/.
bool SaveGallery(HWND hwnd, const std::string& name);

}  // namespace tktest
