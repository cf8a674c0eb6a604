// The connected keyboard decides: which keyboard the window addresses, with
// its own layout, database and command set; switching between two keyboards
// from the device strip; one unplugged while in use; and the current
// profile sent to a keyboard at every connection.
#include "app_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/pages/custom_key_page.h"
#include "link/device_description.h"
#include "sim/firmware.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/device_ctrl.h"
#include "tavri/host_test.h"
#include "tavri/keyboard_ctrl.h"

namespace {

using namespace apptest;

class KeyboardSwitchTest : public MainWindowFixture {
protected:
    std::vector<std::shared_ptr<sim::SimulatedKeyboard>> kbs;
    HWND h = nullptr;

    // The keyboards plugged in on the cable, in this order on the bus; each
    // may start from a firmware memory of the test's.
    void Plug(const std::vector<int>& types, const std::vector<sim::Firmware>& memories = {}) {
        std::vector<sim::SimPlug> plugs;
        for (size_t i = 0; i < types.size(); ++i) {
            sim::SimPlug p;
            p.setup.deviceType = types[i];
            p.setup.connections = sim::ConnectionsFromConfig(types[i]);
            if (i < memories.size()) {
                p.setup.stateFile = home.data() + "/kb" + std::to_string(types[i]) + ".state";
                testsupport::WriteFile(p.setup.stateFile, memories[i].Save());
            }
            plugs.push_back(p);
        }
        kbs = sim::InstallSimulatedKeyboards(plugs);
        ASSERT_EQ(kbs.size(), types.size());
    }
    CDeviceCtrl* Strip() { return dynamic_cast<CDeviceCtrl*>(dlg->GetControl(kbd::kDeviceStrip)); }
    // Rows the strip shows: the keyboard in use and the other connected ones.
    int StripRows() {
        int n = 0;
        CDeviceCtrl::Entry e;
        for (int i = 0; Strip()->GetEntry(i, &e); ++i) n += e.state != 0;
        return n;
    }
    // Connected, every task run, the window taking input again.
    bool Settled() {
        return ConnectedShown() && dlg->Tasks().Codes().Empty() && ::IsWindowEnabled(h);
    }
    void StartSettled() {
        h = Start();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 10000));
    }
    // Clicks the keyboard's row of the device strip on the Home page.
    void ChooseInStrip(int type) {
        Tabs()->SetSelectItem(0);
        HostTestPump(60);  // painted, so the rows have their places
        CDeviceCtrl* strip = Strip();
        ASSERT_NE(strip, nullptr);
        CRect row;
        for (int i = 0; i < strip->GetDeviceCount(); ++i) {
            CDeviceCtrl::Entry e;
            if (strip->GetEntry(i, &e) && e.deviceType == type && e.state != 0) row = e.row;
        }
        ASSERT_FALSE(row.IsRectEmpty()) << "no row for " << type;
        ClickAt(h, row.CenterPoint().x, row.CenterPoint().y);
    }
    CString Caption() { return dynamic_cast<MText*>(dlg->GetControl(kbd::kProductCaption))->GetTitle(); }
    bool Uses(int type, const wchar_t* name) {
        return dlg->DeviceType() == type && dlg->Link().Layout().keyboardName == CString(name) && Settled();
    }
    static int Count(const sim::SimulatedKeyboard& kb, sim::TransferKind kind) {
        int n = 0;
        for (const auto& t : kb.Transfers()) n += t.kind == kind;
        return n;
    }
    // What the window shows is that keyboard's: pictures, database, caption.
    void ExpectShown(const wchar_t* name) {
        const KeyboardLayout& layout = dlg->Link().Layout();
        EXPECT_EQ(Caption(), CString(name));
        EXPECT_EQ(dlg->CustomKeys()->Keyboard()->GetKeyCount(), static_cast<int>(layout.keys.size()));
        const std::string db = CString(name).ToUtf8() + "_data_v1.db";
        const std::string path = ProfileStore::Instance().DatabasePath();
        EXPECT_EQ(path.substr(path.size() - std::min(path.size(), db.size())), db);
        EXPECT_EQ(dlg->Rules()->Profiles().GetCount(), 3);
    }
    // The keyboard's light is the database's current mode of the profile.
    void ExpectLightOfDatabase(const sim::SimulatedKeyboard& kb) {
        ProfileStore& store = ProfileStore::Instance();
        const int profile = dlg->State().lightProfile.load();
        LightSettingRow row;
        ASSERT_TRUE(store.GetLightSetting(profile, store.GetActiveLightMode(profile), row));
        EXPECT_EQ(kb.Memory().light.mode, row.mode);
    }
};

// A memory a keyboard set up elsewhere might hold: another light mode, keys
// remapped and a macro slot taken, custom colours.
sim::Firmware ForeignMemory() {
    sim::Firmware fw;
    sim::FirmwareMemory& m = fw.Memory();
    m.light.mode = 5;
    m.light.brightness = 1;
    m.keyTable[0] = 0x04;
    m.keyTable[1] = 0x20;
    m.remapSlots[0] = {0x29, 0x04};
    m.customColours[0] = 0x12;
    return fw;
}

}  // namespace

TEST_F(KeyboardSwitchTest, AK3AloneIsAddressedWithItsLayoutDatabaseAndCommandSet) {
    Plug({101});
    StartSettled();
    EXPECT_TRUE(Uses(101, L"Keyloom K3"));
    ExpectShown(L"Keyloom K3");
    // The output-report command set: no feature report was written to it.
    EXPECT_GT(Count(*kbs[0], sim::TransferKind::Out), 0);
    EXPECT_EQ(Count(*kbs[0], sim::TransferKind::Feature), 0);
    ExpectLightOfDatabase(*kbs[0]);
}

TEST_F(KeyboardSwitchTest, TwoKeyboardsSwitchBothWaysFromTheDeviceStrip) {
    Plug({201, 101});
    StartSettled();
    // The first in config.xml's order is taken; the strip lists both.
    EXPECT_TRUE(Uses(201, L"Keyloom K7"));
    EXPECT_EQ(StripRows(), 2);
    EXPECT_EQ(Strip()->GetConnectCount(), 1);  // the one in use
    EXPECT_EQ(Strip()->GetCurDeviceType(), 201);
    ExpectShown(L"Keyloom K7");
    EXPECT_EQ(Count(*kbs[1], sim::TransferKind::Out) + Count(*kbs[1], sim::TransferKind::Feature), 0);

    struct Step {
        int type;
        const wchar_t* name;
        size_t index;  // in kbs
    } steps[] = {{101, L"Keyloom K3", 1}, {201, L"Keyloom K7", 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.type);
        for (auto& kb : kbs) kb->ClearTransfers();
        ChooseInStrip(s.type);
        ASSERT_TRUE(PumpUntil([&] { return Uses(s.type, s.name); }, 10000));
        ExpectShown(s.name);
        EXPECT_EQ(Strip()->GetCurDeviceType(), s.type);
        EXPECT_EQ(StripRows(), 2);
        // Only the chosen keyboard was written to, and it got the profile.
        const auto& other = *kbs[1 - s.index];
        EXPECT_EQ(Count(other, sim::TransferKind::Out) + Count(other, sim::TransferKind::Feature) +
                      Count(other, sim::TransferKind::Packet),
                  0);
        ExpectLightOfDatabase(*kbs[s.index]);
    }
    // Choosing the keyboard in use queues nothing.
    ChooseInStrip(201);
    HostTestPump(60);
    EXPECT_TRUE(dlg->Tasks().Codes().Empty());
}

TEST_F(KeyboardSwitchTest, UnpluggingTheKeyboardInUseFallsBackToTheOtherAndTheOneChosenLastIsTakenAgain) {
    Plug({201, 101});
    StartSettled();
    ChooseInStrip(101);
    ASSERT_TRUE(PumpUntil([&] { return Uses(101, L"Keyloom K3"); }, 10000));

    kbs[1]->Detach(0);
    ASSERT_TRUE(PumpUntil([&] { return Uses(201, L"Keyloom K7") && StripRows() == 1; }, 10000));
    ExpectShown(L"Keyloom K7");
    EXPECT_EQ(Strip()->GetCurDeviceType(), 201);

    // The keyboard chosen last is taken again once it is back.
    kbs[1]->Attach(0);
    ASSERT_TRUE(PumpUntil([&] { return Uses(101, L"Keyloom K3") && StripRows() == 2; }, 10000));
    ExpectShown(L"Keyloom K3");

    // Gone again, and the keyboard left in use chosen in the strip: that is
    // now the one chosen last, and it stays when the other comes back.
    kbs[1]->Detach(0);
    ASSERT_TRUE(PumpUntil([&] { return Uses(201, L"Keyloom K7") && StripRows() == 1; }, 10000));
    ChooseInStrip(201);
    HostTestPump(40);
    EXPECT_TRUE(dlg->Tasks().Codes().Empty());
    kbs[1]->Attach(0);
    ASSERT_TRUE(PumpUntil([&] { return StripRows() == 2 && Settled(); }, 10000));
    EXPECT_TRUE(Uses(201, L"Keyloom K7"));

    // Both gone: the Home page, and the caption names no keyboard.
    kbs[0]->Detach(0);
    kbs[1]->Detach(0);
    ASSERT_TRUE(PumpUntil([&] { return !dlg->IsConnected() && Status()->GetTitle() == Text(61); }, 10000));
    EXPECT_EQ(Caption(), CString(L"Keyloom"));
}

// A keyboard reset or set up elsewhere shows the program's profile once
// connected, at start and when it arrives again: its light, and its keys as
// the program performs them (its own mapping cleared, so that the key
// filter sees the keys pressed, and the profile's keys in the filter).
TEST_F(KeyboardSwitchTest, EveryConnectionGivesTheKeyboardTheCurrentProfile) {
    constexpr int kKeyA = 4, kKeyEsc = 0x29;
    for (int type : {201, 101}) {
        SCOPED_TRACE(type);
        Plug({type}, {ForeignMemory()});
        // The database of that keyboard already has A -> B in its first
        // profile (made by an earlier run).
        {
            ProfileStore& store = ProfileStore::Instance();
            const std::string name = type == 201 ? "Keyloom K7" : "Keyloom K3";
            const CString folder = GetUserDataFolder();
            ASSERT_TRUE(CreateFolderPath(folder + L"db"));
            store.CloseDatabase();
            ASSERT_TRUE(store.OpenDatabase(folder, CString::FromUtf8(name)));
            ProfileRow p;
            p.name = L"Profile 1";
            const int profile = store.AddProfile(p);
            ASSERT_GT(profile, 0);
            store.SetActiveProfile(profile);
            KeyAssignmentRow key;
            key.profile = profile;
            key.keyCode = kKeyA;
            key.macroType = 2;
            key.macroValue = 5;
            key.macroDesc = L"B";
            ASSERT_GT(store.SaveKeyAssignment(key), 0);
            store.CloseDatabase();
        }
        StartSettled();
        sim::SimulatedKeyboard& kb = *kbs[0];
        ExpectLightOfDatabase(kb);
        const sim::FirmwareMemory mem = kb.Memory();
        if (type <= 200) {
            // The key table remaps nothing; the colours are the profile's.
            EXPECT_TRUE(std::all_of(mem.keyTable.begin(), mem.keyTable.end(), [](std::uint8_t b) { return b == 0; }));
            EXPECT_EQ(mem.customColours[0], 0);
        } else {
            for (const sim::RemapSlot& slot : mem.remapSlots) EXPECT_EQ(slot.owner, 0);
        }
        const std::vector<std::uint16_t> table = filter->TableCodes();
        EXPECT_NE(std::find(table.begin(), table.end(), kKeyA), table.end());
        EXPECT_EQ(std::find(table.begin(), table.end(), kKeyEsc), table.end());

        // Changed behind the program's back while unplugged ...
        kb.Detach(0);
        ASSERT_TRUE(PumpUntil([&] { return Status()->GetTitle() == Text(61) && dlg->Tasks().Codes().Empty(); }, 10000));
        kb.SetMemory(ForeignMemory().Memory());
        ASSERT_EQ(kb.Memory().light.mode, 5);
        kb.Attach(0);
        ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 10000));
        ExpectLightOfDatabase(kb);
        dlg.reset();
    }
}
