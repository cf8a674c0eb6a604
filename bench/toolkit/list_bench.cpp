// Row list and edit figures on the offscreen platform:
//   scroll   one wheel notch of a DListBox with 200 entries and of a
//            CRecordList with 10,000 records, then the repaint it asks for
//            (median and 95th percentile over many steps down and up)
//   memory   the lists' cached surfaces (none: only visible rows are drawn)
//            and the resident memory per 1,000 records against the records'
//            own size
// With --gallery [dir] it instead draws every list and edit control in its
// states to PNG files (default /tmp/gallery-lists).
// Usage: list_bench [steps] | list_bench --gallery [dir]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavri/edit.h"
#include "bench_report.h"
#include "bench_support.h"
#include "tavri/host_test.h"
#include "tavri/image_list.h"
#include "tavri/list_box.h"
#include "tavri/record_list.h"
#include "tavri/tavri.h"

namespace {

using tavribench::Clock;
using tavribench::MsSince;
using tavribench::Percentile;

// Reads /proc/self/statm, whose second field is the resident size in pages, and converts it to KB.
// With 4096-byte pages, 1,000 resident pages give 1000 * 4 = 4,000 KB. If the file cannot be read,
// resident stays 0 and the result is 0.
long RssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Hands the wait to HostTestPump. This file does not import tavribench::PumpFor, so every PumpFor
// call below lands here.
void PumpFor(int ms) { HostTestPump(ms); }

// A window with one page container; each run builds what it measures on it.
class BenchDialog : public MDialog {
public:
    // Stays null until Create runs InitUI. RunBench checks it before creating any control.
    MPanel* page = nullptr;
    void InitUI(CRect client) override {
        // The panel spans the whole client rectangle and joins the dialog's paint manager. That
        // same manager is what pm() exposes to Gallery::Shot for PaintInto.
        page = new MPanel(this, 10, client, 1);
        m_paintManager.AddControl(page);
    }
    // Gives code outside the dialog, such as Gallery, access to the paint manager it keeps as a
    // member.
    PaintManager& pm() { return m_paintManager; }
};

struct ScrollFigures {
    double median;
    double p95;
    int steps;
    int paints;     // paints the steps caused (one each when every step repaints)
    CRect painted;  // the last paint's rectangle
};

// Wheel notches down to the end and back up, each followed by the repaint
// it asked for.
ScrollFigures MeasureScroll(HWND h, MRowList* list, int steps) {
    std::vector<double> ms;
    // Every notch is aimed at the list's centre, so the wheel event always falls inside the list
    // being measured.
    const CPoint at = list->GetRect().CenterPoint();
    // Starting at the top, and painting before the count is taken, keeps the setup repaint out of
    // `paints`.
    list->ScrollTo(0);
    UpdateWindow(h);
    const int paintsBefore = HostTestPaintCount(h);
    for (int i = 0; i < steps; ++i) {
        // The direction flips every 40 steps: steps 0-39 go down, 40-79 go up, and so on. With the
        // default 400 steps that is five runs each way.
        const bool down = (i / 40) % 2 == 0;
        // Wall-clock time around both the scroll call and the synchronous repaint, unlike the
        // thread CPU time used elsewhere.
        const auto t0 = Clock::now();
        list->OnScroll(1, down ? 1 : 0, at);
        UpdateWindow(h);
        ms.push_back(MsSince(t0));
    }
    // One paint per step gives paints == steps. A smaller count means some notches asked for no
    // repaint.
    return ScrollFigures{Percentile(ms, 0.5), Percentile(ms, 0.95), steps, HostTestPaintCount(h) - paintsBefore,
                         HostTestLastPaintRect(h)};
}

int RunBench(int steps) {
    BenchDialog dlg;
    const HWND h = dlg.Create(nullptr, L"Bench", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1000, 700));
    if (!h || !dlg.page) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    auto* list = dynamic_cast<DListBox*>(dlg.page->CreateControl(L"DListBox", 207, CRect(20, 20, 320, 340)));
    auto* records = dynamic_cast<CRecordList*>(dlg.page->CreateControl(L"CRecordList", 242, CRect(360, 20, 800, 430)));
    // dynamic_cast yields null when the created control is missing or of another class, so one
    // check covers both.
    if (!list || !records) {
        std::fprintf(stderr, "the lists are not registered\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) list->AddString(CString::Formatted(L"Macro %d", i + 1).c_str(), static_cast<long>(i), 0);
    // Texts cycle "Key A" to "Key Z" through i % 26, the second argument alternates 2 and 3, and
    // the last runs 10 to 509.
    for (int i = 0; i < 10000; ++i)
        records->AddString(CString::Formatted(L"Key %c", L'A' + i % 26), 2 + (i & 1), 65 + i % 26, 10 + i % 500);
    // A full paint before measuring keeps the first timed step from carrying the initial draw of
    // both lists.
    InvalidateRect(h, nullptr, 0);
    UpdateWindow(h);
    PumpFor(50);

    const ScrollFigures a = MeasureScroll(h, list, steps);
    const ScrollFigures b = MeasureScroll(h, records, steps);
    // The notch height printed is the DListBox scroll step times 10. The CRecordList step is not
    // shown.
    std::printf("scroll step = one wheel notch (%d px) + the repaint it asks for, %d steps\n",
                list->GetVScroll()->GetStep() * 10, steps);
    for (const auto& [label, f] : {std::pair{"DListBox, 200 entries", a}, std::pair{"CRecordList, 10,000 records", b}})
        std::printf("%-30s median %6.3f ms   p95 %6.3f ms   %d paints, last %d x %d px\n", label, f.median, f.p95,
                    f.paints, f.painted.Width(), f.painted.Height());
    // The target is met only when both medians are at most 2 ms.
    std::printf("target: median at most 2 ms: %s\n", a.median <= 2.0 && b.median <= 2.0 ? "met" : "NOT met");
    benchreport::AtMost("DListBox, 200 entries: scroll step, median", a.median, "ms", 2.0);
    benchreport::AtMost("CRecordList, 10,000 records: scroll step, median", b.median, "ms", 2.0);

    // Memory: the lists keep no surface of their own.
    const CSize ls = list->GetMemBitmap().Size();
    const CSize rs = records->GetMemBitmap().Size();
    std::printf("cached surfaces: DListBox %d x %d, CRecordList %d x %d (rows are drawn from the items)\n", ls.cx,
                ls.cy, rs.cx, rs.cy);

    // Resident memory per 1,000 records on a fresh list, for growing counts.
    std::printf("resident memory of a fresh CRecordList per 1,000 records:\n");
    for (int count : {10000, 50000, 100000}) {
        // A new list is created for each count, with id 300, after the previous one was removed at
        // the end of the last round.
        auto* fresh = dynamic_cast<CRecordList*>(dlg.page->CreateControl(L"CRecordList", 300, CRect(20, 360, 320, 680)));
        // Painting the empty list first keeps its drawing allocations in `before`, so the
        // difference reflects the added records.
        UpdateWindow(h);
        const long before = RssKb();
        for (int i = 0; i < count; ++i) fresh->AddString(L"Key A", 2 + (i & 1), 65, 10);
        UpdateWindow(h);
        const long after = RssKb();
        // For example, 4,000 KB gained over 50,000 records gives 4000 * 1000 / 50000 = 80 KB per
        // 1,000. RSS moves in whole pages, so small counts give coarse figures.
        const double perThousand = static_cast<double>(after - before) * 1000.0 / count;
        // One record: the record itself, its pointer in the list, and its
        // text on the heap (beyond the string's own short buffer).
        const double own = (sizeof(RecordItem) + sizeof(RecordItem*) + 32.0) * 1000.0 / 1024.0;
        std::printf("  %6d records: %7.1f KB per 1,000 (records' own size about %.1f KB per 1,000), surface %d x %d\n",
                    count, perThousand, own, fresh->GetMemBitmap().Size().cx, fresh->GetMemBitmap().Size().cy);
        dlg.page->RemoveControl(fresh);
        PumpFor(10);
    }
    // Pumping after DestroyWindow lets the messages it posts be handled before RunBench returns.
    dlg.DestroyWindow();
    PumpFor(20);
    return 0;
}

// ---- gallery ---------------------------------------------------------------

void MakeFrameSkin(const CString& file) {
    // Four 24 x 24 frames: normal, hover, editing, disabled; dark fill, a
    // 2 px border in the frame's colour.
    const ARGB borders[4] = {0xFF4A5560, 0xFF7A8EA0, 0xFF3FA9C8, 0xFF33383E};
    const ARGB fills[4] = {0xFF14181D, 0xFF181D23, 0xFF10161C, 0xFF1A1C1F};
    // The four frames sit side by side, with frame f occupying columns f*24 to f*24+23, matching
    // the frame count of 4 given to SetImage and SetEditImage later.
    Image strip(96, 24);
    for (int f = 0; f < 4; ++f)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // Columns and rows 0-1 and 22-23 form the 2 px border on each side. The remaining
                // 20 x 20 interior takes the fill.
                const bool edge = x < 2 || y < 2 || x >= 22 || y >= 22;
                strip.SetPixel(f * 24 + x, y, edge ? borders[f] : fills[f]);
            }
    // Saved under the skin folder, so the bare file names passed to SetImage and SetEditImage
    // refer to it.
    strip.Save(PaintManager::GetSkinFolder() + file);
}

void MakeIconStrip(const CString& file) {
    // Two 14 x 14 circles: grey (normal), cyan (selected).
    Image strip(28, 14);
    const ARGB colors[2] = {0xFF8A949E, 0xFF3FD0F0};
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 14; ++x) {
                // Doubled coordinates put the centre at 6.5 px without fractions. dx and dy are
                // always odd, so column 0 never reaches 169: at x=0, y=6 the sum is 169 + 1 = 170.
                const int dx = 2 * x - 13, dy = 2 * y - 13;
                if (dx * dx + dy * dy <= 13 * 13) strip.SetPixel(f * 14 + x, y, colors[f]);
            }
    strip.Save(PaintManager::GetSkinFolder() + file);
}

class Gallery {
public:
    Gallery(HWND h, BenchDialog& dlg, std::string dir) : h_(h), dlg_(dlg), dir_(std::move(dir)) {}
    // Pumps first so pending hover or edit state is drawn. It then paints the whole client area
    // and crops around the control.
    void Shot(const std::string& name, MControl* c, int margin = 6) {
        PumpFor(40);
        const CSize size = dlg_.pm().GetClientSize();
        Image surface(size.cx, size.cy);
        dlg_.pm().PaintInto(surface, CRect(0, 0, size.cx, size.cy));
        CRect r = c->GetRect();
        // The margin widens each side. A 260 x 180 list with margin 6 is cropped to 272 x 192.
        r.InflateRect(margin, margin);
        const std::string path = dir_ + "/" + name + ".png";
        // A failed write is reported, but the gallery goes on to the next shot.
        if (!surface.Copy(r).Save(CString::FromUtf8(path))) std::fprintf(stderr, "could not write %s\n", path.c_str());
        else std::printf("%s\n", path.c_str());
    }
    void MoveTo(int x, int y) {
        HostTestMouse(h_, TestMouse::Move, x, y);
        // Pumping after the synthetic move lets hover state settle before the next Shot.
        PumpFor(20);
    }
    // The point (990, 690) is inside the 1000 x 700 window but beyond every control the gallery
    // places: none extends past x 460 or y 330.
    void Away() { MoveTo(990, 690); }

private:
    HWND h_;
    BenchDialog& dlg_;
    std::string dir_;
};

int RunGallery(const std::string& dir) {
    std::string cmd = "mkdir -p '" + dir + "'";
    // Returns 1 when the shell cannot create the output folder.
    if (std::system(cmd.c_str()) != 0) return 1;
    // The skin strips must exist before any control loads them by name.
    MakeFrameSkin(L"lists_gallery_edit.png");
    MakeIconStrip(L"lists_gallery_icon.png");
    BenchDialog dlg;
    const HWND h = dlg.Create(nullptr, L"Gallery", WS_POPUP | WS_VISIBLE, 0, CRect(0, 0, 1000, 700));
    if (!h) return 1;
    Gallery g(h, dlg, dir);
    MPanel* page = dlg.page;
    PumpFor(50);

    // DListBox: icons from the strip, the edit frame behind a rename.
    auto* list = dynamic_cast<DListBox*>(page->CreateControl(L"DListBox", 207, CRect(20, 20, 280, 200)));
    list->SetImage(L"lists_gallery_icon.png", 2);
    list->SetEditImage(L"lists_gallery_edit.png", 4);
    list->EnableShowEdit(1);
    for (const wchar_t* t : {L"Macro 1", L"Macro 2", L"Game launcher", L"Copy and paste"}) list->AddString(t, 0L, 0);
    g.Away();
    g.Shot("dlistbox_normal", list);
    list->SetCurSel(1);
    g.Shot("dlistbox_selected", list);
    list->SetHoverColor(0xFF1E3A40);
    // Row 1 is selected. With 32 px rows, y = 20 + 64 + 16 is the middle of row 2, so hover and
    // selection land on different rows.
    g.MoveTo(100, 20 + 32 * 2 + 16);
    g.Shot("dlistbox_hover_and_selected", list);
    g.Away();
    list->ShowEdit();
    list->GetTextField()->SetSel(0, 5);
    g.Shot("dlistbox_editing_selection", list);
    list->GetTextField()->SetSel(-1, -1);
    g.Shot("dlistbox_editing_caret", list);
    list->CloseEdit(false);
    // Adds Macro 5 to Macro 10 and one overlong entry, 11 entries in all. That is more than a 180
    // px list shows at 32 px per row.
    for (int i = 0; i < 6; ++i) list->AddString(CString::Formatted(L"Macro %d", i + 5).c_str(), 0L, 0);
    list->AddString(L"A macro name that is much longer than the list is wide, so it must be clipped", 0L, 0);
    g.Shot("dlistbox_long_text_scrolled", list);
    list->SetEnabled(0);
    g.Shot("dlistbox_disabled", list);
    // Each control is hidden before the next one is created over the same area, so shots show one
    // control at a time.
    list->SetVisible(0);

    // CRecordList.
    auto* records = dynamic_cast<CRecordList*>(page->CreateControl(L"CRecordList", 242, CRect(20, 20, 460, 250)));
    // "Ctrl" and "C" each appear twice with the two type values 2 and 3. The last argument grows
    // as 25, 50 to 125.
    const wchar_t* keys[] = {L"Ctrl", L"C", L"C", L"Ctrl", L"A very long key name that does not fit"};
    const int types[] = {2, 2, 3, 3, 2};
    for (int i = 0; i < 5; ++i) records->AddString(keys[i], types[i], 0, 25 * (i + 1));
    records->ScrollTo(0);
    g.Away();
    g.Shot("recordlist_normal", records);
    records->SetCurSel(1);
    // Row 1 is selected. With 41 px rows, y = 20 + 123 + 20 is the middle of row 3.
    g.MoveTo(200, 20 + 41 * 3 + 20);
    g.Shot("recordlist_hover_and_selected", records);
    g.MoveTo(360, 20 + 41 * 0 + 20);
    records->ShowEdit();
    records->GetTextField()->SetSel(0, 1);
    g.Shot("recordlist_editing_selection", records);
    records->GetTextField()->SetSel(-1, -1);
    g.Shot("recordlist_editing_caret", records);
    records->CloseEdit(false);
    records->SetEnabled(0);
    g.Away();
    g.Shot("recordlist_disabled", records);
    records->SetVisible(0);

    // MEdit: fallback face and skinned face.
    auto* plain = dynamic_cast<MEdit*>(page->CreateControl(L"MEdit", 213, CRect(20, 20, 240, 50), L"Shift"));
    auto* skinned = dynamic_cast<MEdit*>(page->CreateControl(L"MEdit", 214, CRect(20, 70, 240, 100), L"1500"));
    skinned->SetImage(L"lists_gallery_edit.png", 4);
    skinned->SetNumberOnly(1);
    g.Away();
    g.Shot("medit_normal", plain);
    g.Shot("medit_skinned_normal", skinned);
    // y 35 is the vertical middle of the plain field (20 to 50), and y 85 below is the middle of
    // the skinned one (70 to 100).
    g.MoveTo(100, 35);
    g.Shot("medit_hover", plain);
    g.MoveTo(100, 85);
    g.Shot("medit_skinned_hover", skinned);
    g.Away();
    plain->ShowEdit();
    plain->GetTextField()->SetSel(0, 3);
    g.Shot("medit_editing_selection", plain);
    plain->HideEdit(true);
    skinned->ShowEdit();
    g.Shot("medit_skinned_editing_caret", skinned);
    skinned->HideEdit(true);
    plain->SetTitle(L"A text that is far too long for this edit field and is clipped inside");
    g.Shot("medit_long_text", plain);
    plain->ShowEdit();
    g.Shot("medit_long_text_editing_scrolled", plain);
    plain->HideEdit(true);
    plain->SetEnabled(0);
    skinned->SetEnabled(0);
    g.Shot("medit_disabled", plain);
    g.Shot("medit_skinned_disabled", skinned);
    plain->SetVisible(0);
    skinned->SetVisible(0);

    // MListBox and the always-editable fields.
    auto* box = dynamic_cast<MListBox*>(page->CreateControl(L"MListBox", 60, CRect(20, 20, 220, 140)));
    for (const wchar_t* t : {L"alpha", L"beta", L"gamma"}) box->AddString(t, -1);
    box->SetCurSel(0);
    // Row 0 is selected. With 24 px rows, y = 56 is the middle of row 1.
    g.MoveTo(100, 20 + 24 + 12);
    g.Shot("mlistbox_hover_and_selected", box);
    box->SetVisible(0);
    g.Away();

    // Created with empty text, so the first shot shows only the cue.
    auto* ex = dynamic_cast<MEditEx*>(page->CreateControl(L"MEditEx", 301, CRect(20, 20, 240, 50), L""));
    ex->SetCueText(L"Search");
    g.Shot("meditex_cue", ex);
    ex->SetImage(L"lists_gallery_edit.png", 4);
    ex->SetText(L"skinned");
    ex->BeginEdit();
    ex->SetSel(0, 4);
    g.Shot("meditex_skinned_editing", ex);
    auto* rich = dynamic_cast<MRichEdit*>(page->CreateControl(L"MRichEdit", 302, CRect(20, 70, 300, 170), L"line one"));
    rich->AppendText(L"\nline two\nline three is longer than the box is wide\nline four\nline five\nline six");
    rich->BeginEdit();
    g.Shot("mrichedit_editing_scrolled", rich);
    // Built directly rather than through CreateControl, so it is given the paint manager
    // explicitly before joining the page. The text area below follows the same order.
    auto* logon = new CLogonEdit(page, 303, CRect(20, 190, 240, 220), L"secret", 1, 1);
    logon->SetManager(&dlg.pm());
    page->AddControl(logon);
    logon->SetCueText(L"Password");
    g.Shot("clogonedit_masked", logon);
    auto* area = new CTextArea(page, 304, CRect(20, 240, 300, 330), L"first line\nsecond line", 1, 1);
    area->SetManager(&dlg.pm());
    page->AddControl(area);
    g.Shot("ctextarea_normal", area);
    area->SetEnabled(0);
    g.Shot("ctextarea_disabled", area);
    dlg.DestroyWindow();
    PumpFor(20);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Overwrite is 0 for both variables, so values already in the environment take precedence.
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TAVRI_BENCH_SCREEN, 0);
    setenv("KEYLOOM_PROGRAM_DIR", TAVRI_BENCH_PROGRAM_DIR, 0);
    int qtArgc = 1;
    char name[] = "list_bench";
    char* qtArgv[] = {name, nullptr};
    if (!HostInitialize(qtArgc, qtArgv)) {
        std::fprintf(stderr, "no display platform (set QT_QPA_PLATFORM=offscreen)\n");
        return 1;
    }
    int rc = 0;
    if (argc > 1 && std::strcmp(argv[1], "--gallery") == 0) rc = RunGallery(argc > 2 ? argv[2] : "/tmp/gallery-lists");
    else rc = RunBench(argc > 1 ? std::max(10, std::atoi(argv[1])) : 400);
    // Runs after either path, so the host is shut down whether the gallery or the benchmark ran.
    HostShutdown();
    return rc;
}
