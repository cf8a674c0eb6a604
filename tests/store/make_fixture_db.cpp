// Writes the fixture database of the store's upgrade tests with today's store:
// rows in every table, through the same operations the program uses.
//
//   make_fixture_db <folder>   ->  <folder>/db/K-Fixture_data_v1.db
//
// The result is committed as tests/store/fixtures/made_v1.db; it stands for a
// file an earlier build left behind, so it is made once and not remade when
// the store changes.
#include <cstdio>
#include <string>
#include <vector>

#include "store/profile_store.h"
#include "store/settings.h"

namespace {

bool Fill(ProfileStore& s) {
    bool ok = s.SeedConfig();

    // Three default profiles, one bound to a program, and a deleted one, so
    // the id sequence runs ahead of the highest id that is left.
    ProfileRow p;
    for (const wchar_t* name : {L"Profile 1", L"Profile 2", L"Profile 3"}) {
        p.name = name;
        ok = ok && s.AddProfile(p) > 0;
    }
    p.name = L"Spiel \u00e9\u00e8 \u6e38\u620f";
    p.app = L"/usr/bin/some game";
    ok = ok && s.AddProfile(p) == 4;
    p.name = L"gone";
    p.app.clear();
    ok = ok && s.AddProfile(p) == 5 && s.DeleteProfile(5);
    ok = ok && s.SetActiveProfile(2);

    MacroRow m;
    m.name = L"Burst";
    m.playTimes = 3;
    m.delayType = 1;
    m.delayTime = 25;
    const int burst = s.AddMacro(m);
    const int spare = s.CreateMacro(L"Spare \u00fc");
    ok = ok && burst == 1 && spare == 2;
    std::vector<MacroRecordRow> steps;
    for (int i = 0; i < 4; ++i) {
        MacroRecordRow r;
        r.macroId = burst;
        r.type = i % 2 == 0 ? 2 : 1;  // key down, then a delay
        r.recordIndex = i;
        r.value = 0x04 + i;
        r.delayTime = 10 * (i + 1);
        r.desc = i % 2 == 0 ? L"A" : L"delay";
        steps.push_back(r);
    }
    s.AddMacroRecords(steps);
    MacroRecordRow one;
    one.macroId = spare;
    one.type = 2;
    one.value = 0x2C;
    one.desc = L"Space";
    ok = ok && s.AddMacroRecord(one) > 0;

    const int program = s.AddKeyOtherData(L"Run", L"/usr/bin/xterm -e top", 7);
    ok = ok && program == 1;
    struct Key { int profile, layer, code, kind, value, value2; const wchar_t* desc; };
    const Key keys[] = {
        {1, 0, 0x04, 1, 0x05, 0, L"B"},            // a key sends another key
        {1, 1, 0x3A, kKeyKindMacro, burst, 0, L"Burst"},
        {2, 0, 0x29, 7, program, 0, L"Run"},       // a software function
        {4, 0, 0x1E, 2, 0x0E, 0x02, L"Ctrl+Shift"},
    };
    for (const Key& k : keys) {
        KeyAssignmentRow r;
        r.profile = k.profile;
        r.fnLayer = k.layer;
        r.keyCode = k.code;
        r.layoutValue = k.code + 100;
        r.layoutDesc = L"key";
        r.macroType = k.kind;
        r.macroValue = k.value;
        r.macroValue2 = k.value2;
        r.macroDesc = k.desc;
        ok = ok && s.SaveKeyAssignment(r) > 0;
    }

    for (int profile : {1, 2}) {
        for (int mode = 1; mode <= 3; ++mode) {
            LightSettingRow l;
            l.profile = profile;
            l.name.Format(L"mode %d", mode);
            l.mode = mode;
            l.brightness = 4;
            l.speed = mode;
            l.direction = mode % 2;
            l.colorful = 1;
            l.colorindex = mode;
            l.colorValue = 0x00FF8000 + mode;
            l.status = mode == 2 ? 1 : 0;
            ok = ok && s.AddLightSetting(l) > 0;
        }
    }
    std::vector<KeyLightRow> colours;
    for (int code = 0x04; code < 0x0A; ++code) {
        KeyLightRow k;
        k.profile = 1;
        k.lightId = code < 0x07 ? kCustomLightSet : 1;
        k.keyCode = code;
        k.keyRgb = code == 0x04 ? static_cast<int>(0xFF0000FFu) : 0x0000FF00 + code;  // one negative when signed
        colours.push_back(k);
    }
    ok = ok && s.SaveKeyLights(colours) == static_cast<int>(colours.size());

    ok = ok && s.AddMusicLayer(L"Music", 2) == 1 && s.SelectMusicLayer();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/') folder += '/';
    const CString where = CString::FromUtf8(folder);
    if (!CreateFolderPath(where + L"db")) {
        std::fprintf(stderr, "cannot make %sdb\n", folder.c_str());
        return 1;
    }
    ProfileStore store;
    const std::string path = ProfileStore::BuildDatabasePath(where, L"K-Fixture");
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        std::fprintf(stderr, "%s exists already\n", path.c_str());
        return 1;
    }
    if (!store.OpenDatabase(where, L"K-Fixture") || !Fill(store)) {
        std::fprintf(stderr, "writing %s failed\n", path.c_str());
        return 1;
    }
    store.CloseDatabase();
    std::printf("%s\n", path.c_str());
    return 0;
}
