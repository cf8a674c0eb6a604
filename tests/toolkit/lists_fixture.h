// Helpers of the text field, edit and list tests: typing through the real
// key path, the notifications of one control, and small skin pictures.
#pragma once

#include <string>
#include <vector>

#include "tavri/edit.h"
#include "tavri/image_list.h"
#include "tavri/list_box.h"
#include "tavri/record_list.h"
#include "toolkit_fixture.h"

namespace liststest {

// Types lower-case letters, digits and spaces as key presses (each key down
// queues its character, as real typing does).
inline void Type(HWND h, const std::string& text) {
    for (char c : text) {
        const UINT vk = c >= 'a' && c <= 'z' ? static_cast<UINT>(c - 'a' + 'A') : static_cast<UINT>(c);
        tktest::Key(h, vk, c >= 'A' && c <= 'Z' ? kTestShift : 0);
    }
}

// The notifications control `id` sent, in order.
inline std::vector<tktest::Note> NotesOf(const tktest::TestDialog& dlg, UINT id) {
    std::vector<tktest::Note> out;
    for (const auto& n : dlg.notes)
        if (n.id == id) out.push_back(n);
    return out;
}

inline std::vector<UINT> CodesOf(const tktest::TestDialog& dlg, UINT id) {
    std::vector<UINT> out;
    for (const auto& n : NotesOf(dlg, id)) out.push_back(n.code);
    return out;
}

// A strip of equal square frames, one flat colour each, in the test's skin folder.
inline void MakeStrip(const wchar_t* name, int size, const std::vector<ARGB>& colors) {
    Image strip(size * static_cast<int>(colors.size()), size);
    for (std::size_t f = 0; f < colors.size(); ++f)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) strip.SetPixel(static_cast<int>(f) * size + x, y, colors[f]);
    ASSERT_TRUE(tktest::SaveSkinPicture(strip, name));
}

// Where the window shows a control rect's point, for controls on an
// unscrolled page at the window's origin.
inline CPoint Mid(const CRect& r) { return r.CenterPoint(); }

}  // namespace liststest
