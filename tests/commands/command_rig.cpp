/*
 * Builds one test rig: a simulated keyboard with two connections (index 0 and index 1), each
 * registered with the device manager under its own product id and attached in the chosen mode, a
 * profile database holding two profiles, and a command set whose hooks point at the recording
 * fakes. The helpers below either write rows into that database for the commands to read, or send
 * raw reports through the manager to put slots into the keyboard's firmware memory. Take hands the
 * recorded transfers to a test and clears them, so tests call it once to drop setup traffic before
 * running the command under test.
 */
#include "command_rig.h"

#include <cstdio>

namespace cmdtest {

namespace {

constexpr std::uint16_t kVid = 0x1209;

}  // namespace

Rig::Rig(int deviceType, int mode) {
    // Device types up to 200 get product ids 4 and 5, and higher types get 1 and 2. The second
    // connection always takes the first id plus one, and the matching targets below use the same
    // ids, so each connection has a target the manager can find.
    const std::uint16_t cablePid = deviceType <= 200 ? 4 : 1;
    sim::SimKeyboardSetup setup;
    setup.deviceType = deviceType;
    setup.connections = {{0, kVid, cablePid, false}, {1, kVid, static_cast<std::uint16_t>(cablePid + 1), false}};
    kb = bus->AddKeyboard(setup);
    manager.AddTarget(kVid, cablePid, L"", deviceType, 0, L"");
    manager.AddTarget(kVid, cablePid + 1, L"", deviceType, 1, L"");
    // The connection is attached before Rescan, so the rescan finds the keyboard already connected
    // in `mode`.
    EXPECT_TRUE(kb->Attach(mode));
    manager.Rescan();
    manager.SetCurrentDeviceType(deviceType);

    EXPECT_TRUE(CreateFolderPath(GetUserDataFolder() + L"db"));
    EXPECT_TRUE(store.OpenDatabase(GetUserDataFolder(), L"Rig"));
    // Two profiles let tests write rows under a profile other than the current one, which is set
    // to 1 below.
    ProfileRow p;
    p.name = L"P1";
    store.AddProfile(p);
    p.name = L"P2";
    store.AddProfile(p);

    state.deviceType.store(deviceType);
    state.currentProfile.store(1);
    commands::CommandHooks hooks;
    hooks.picture = &picture;
    hooks.screenEngine = &screen;
    hooks.musicEngine = &music;
    hooks.pages = &window;
    hooks.firmwareUi = &window;
    hooks.program = &window;
    hooks.tasks = &window;
    cmd.SetHooks(hooks);
    // A free function of the commands namespace, not part of `cmd`, so every rig resets it rather
    // than relying on a new CommandSet.
    commands::ResetStreamModeEnteredForTests();
}

Rig::~Rig() { store.CloseDatabase(); }

// The records are copied before the clear, so each call returns only the transfers made since the
// previous call.
std::vector<sim::TransferRecord> Rig::Take() {
    auto t = kb->Transfers();
    kb->ClearTransfers();
    return t;
}

std::vector<std::string> Rig::TakeLines() {
    std::vector<std::string> lines;
    for (const sim::TransferRecord& r : Take()) lines.push_back(sim::FormatTransfer(r));
    return lines;
}

void Rig::AddKey(int keyCode, int kind, int value, int profile) {
    // Rows with value 0 go in as raw SQL on layer 0, with every other column zero or empty.
    // ASSERT_EQ ends this void helper when the insert fails.
    if (value == 0) {
        char sql[256];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO t_key_macro_data(profile, fn_layer, key_code, layout_value, layout_desc, "
                      "macro_type, macro_value, macro_value2, macro_value3, macro_desc) "
                      "VALUES (%d, 0, %d, 0, '', %d, 0, 0, 0, '')",
                      profile, keyCode, kind);
        ASSERT_EQ(store.Database().Execute(sql), 0);
        return;
    }
    KeyAssignmentRow row;
    row.profile = profile;
    row.keyCode = keyCode;
    row.macroType = kind;
    row.macroValue = value;
    ASSERT_GT(store.SaveKeyAssignment(row), 0);
}

int Rig::AddMacro(const std::vector<std::array<int, 3>>& steps, int playTimes) {
    const int id = store.CreateMacro(L"M");
    MacroRow m;
    // The new macro is read back first, so UpdateMacroPlayback writes the stored row with only
    // playTimes changed. Record indexes then follow the order of `steps`.
    store.GetMacro(id, m);
    m.playTimes = playTimes;
    store.UpdateMacroPlayback(m);
    std::vector<MacroRecordRow> rows;
    for (size_t i = 0; i < steps.size(); ++i) {
        MacroRecordRow r;
        r.macroId = id;
        r.type = steps[i][0];
        r.recordIndex = static_cast<int>(i);
        r.value = steps[i][1];
        r.delayTime = steps[i][2];
        rows.push_back(r);
    }
    store.AddMacroRecords(rows);
    return id;
}

// Goes through the manager and not through `cmd`, so firmware memory gains an owner that the
// profile rows know nothing about.
void Rig::FillRemapSlot(int slot, int keyCode, int target) {
    manager.SendFeature(commands::RemapSlotReport(slot, keyCode, target));
}

void Rig::FillMacroSlot(int slot, int keyCode) {
    // A shortcut block with value 1, split into its reports (28 in the tests' counts) and sent one
    // by one.
    commands::SlotBlock b = commands::ShortcutSlotBlock(slot, keyCode, 1);
    for (const auto& r : commands::SlotBlockReports(b)) manager.SendFeature(r);
}

}  // namespace cmdtest
