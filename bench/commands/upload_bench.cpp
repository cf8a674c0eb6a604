// A full key upload of each command set against the simulated keyboard on
// the real clock, next to the waits the keyboard must be given:
//
//   feature-report keyboards (201-299), UploadKeyAssignments
//     slot table query            4 x 16 ms before the reads
//     emptying an owned slot      macro 16 + 28 x 16 ms, remap 16 + 16 ms
//     each macro key              16 + 28 x 16 ms (28 reports, 16 ms before each)
//     each remapped key           16 + 16 ms
//   output-report keyboards (up to 200), UploadKeyTable
//     each macro                  10 ms + 100 ms before each of its 0x8E packets
//     then                        20 ms, and 10 ms before each of the 4 key table reports
//
// The prescribed sum is worked out here from those rules, apart from the code
// under test; the clock also adds up what the code asked it to sleep. The
// keyboard's state is checked afterwards, so the figures are of an upload
// that did its work.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_report.h"
#include "link/commands/command_set.h"
#include "link/device_manager.h"
#include "sim/simulated_keyboard.h"
#include "store/profile_store.h"

namespace {

// The system clock, adding up the sleeps asked of it.
class CountingClock : public DeviceClock {
public:
    std::int64_t NowMicros() override { return SystemDeviceClock().NowMicros(); }
    void SleepMs(int ms) override {
        if (ms > 0) slept_ += ms;
        SystemDeviceClock().SleepMs(ms);
    }
    std::int64_t Slept() const { return slept_.load(); }
    void Reset() { slept_ = 0; }

private:
    std::atomic<std::int64_t> slept_{0};
};

constexpr int kPress = 2;
constexpr int kRelease = 3;

struct Bench {
    Bench(int deviceType, const std::string& folder) : type(deviceType) {
        bus = std::make_shared<sim::SimulatedBus>(&clock);
        sim::SimKeyboardSetup setup;
        setup.deviceType = deviceType;
        const std::uint16_t pid = deviceType <= 200 ? 4 : 1;
        setup.connections = {{0, 0x1209, pid, false}};
        kb = bus->AddKeyboard(setup);
        kb->Attach(0);
        manager = std::make_unique<DeviceManager>(bus, &clock);
        manager->AddTarget(0x1209, pid, L"", deviceType, 0, L"");
        manager->Rescan();
        manager->SetCurrentDeviceType(deviceType);
        std::filesystem::create_directories(folder + "/db");
        ok = manager->CommandChannel() != nullptr &&
             store.OpenDatabase(CString::FromUtf8(folder + "/"), CString::Formatted(L"Bench%d", deviceType));
        state.deviceType = deviceType;
        state.currentProfile = 1;
        cmd = std::make_unique<commands::CommandSet>(state, store, layout, *manager);
    }
    ~Bench() { store.CloseDatabase(); }

    // `macros` keys with a macro of `steps` key steps each (press and release
    // of letters, 30 ms apart), then `remaps` remapped keys.
    void Fill(int macros, int steps, int remaps) {
        ProfileRow p;
        p.name = L"Bench";
        store.AddProfile(p);
        int key = 4;
        for (int m = 0; m < macros; ++m) {
            const int id = store.CreateMacro(CString::Formatted(L"M%d", m));
            std::vector<MacroRecordRow> rows;
            for (int s = 0; s < steps; ++s) {
                MacroRecordRow r;
                r.macroId = id;
                r.type = s % 2 ? kRelease : kPress;
                r.recordIndex = s;
                r.value = 65 + (s / 2) % 26;
                r.delayTime = 30;
                rows.push_back(r);
            }
            store.AddMacroRecords(rows);
            layout.keyIndexByCode[key] = key - 4;
            SaveKey(key++, 3, id);
        }
        for (int r = 0; r < remaps; ++r) {
            layout.keyIndexByCode[key] = key - 4;
            SaveKey(key++, 2, 0x04 + r);
        }
    }

    void SaveKey(int code, int kind, int value) {
        KeyAssignmentRow row;
        row.profile = 1;
        row.keyCode = code;
        row.macroType = kind;
        row.macroValue = value;
        store.SaveKeyAssignment(row);
    }

    // Wall time of one upload in ms; the sleeps asked for in `slept`.
    double Upload(std::int64_t& slept) {
        kb->ClearTransfers();
        clock.Reset();
        const auto t0 = std::chrono::steady_clock::now();
        cmd->UploadKeys();
        const auto t1 = std::chrono::steady_clock::now();
        slept = clock.Slept();
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    }

    int type;
    bool ok = false;
    CountingClock clock;
    std::shared_ptr<sim::SimulatedBus> bus;
    std::shared_ptr<sim::SimulatedKeyboard> kb;
    std::unique_ptr<DeviceManager> manager;
    ProfileStore store;
    KeyboardLayout layout;
    commands::CommandState state;
    std::unique_ptr<commands::CommandSet> cmd;
};

void Print(const char* family, const char* name, double wall, std::int64_t prescribed, std::int64_t slept,
           size_t transfers) {
    std::printf("  %-28s wall %9.1f ms  prescribed waits %6lld ms  slept %6lld ms  transfers %5zu  wall/waits %.4f\n",
                name, wall, static_cast<long long>(prescribed), static_cast<long long>(slept), transfers,
                wall / static_cast<double>(prescribed));
    benchreport::AtMost(std::string(family) + ", " + name + ": wall / prescribed waits",
                        wall / static_cast<double>(prescribed), "x", 1.03);
}

constexpr std::int64_t kFeatureWait = 16;
constexpr std::int64_t kSlotTransfer = kFeatureWait + 28 * kFeatureWait;  // 464
constexpr std::int64_t kRemapTransfer = kFeatureWait + kFeatureWait;      // 32

bool FeatureFamily(const std::string& folder) {
    const int macros = 13, steps = 82, remaps = 10;
    Bench b(201, folder);
    if (!b.ok) {
        std::fprintf(stderr, "upload_bench: no simulated keyboard or database\n");
        return false;
    }
    b.Fill(macros, steps, remaps);
    std::printf("device type 201, full upload of %d macros x %d key steps + %d remaps\n", macros, steps, remaps);

    const std::int64_t fill = 4 * kFeatureWait + macros * kSlotTransfer + remaps * kRemapTransfer;
    std::int64_t slept = 0;
    double wall = b.Upload(slept);
    Print("device type 201", "to an empty keyboard", wall, fill, slept, b.kb->Transfers().size());

    // Again: now every slot is owned and is emptied first.
    const std::int64_t again = fill + macros * kSlotTransfer + remaps * kRemapTransfer;
    wall = b.Upload(slept);
    Print("device type 201", "over the previous upload", wall, again, slept, b.kb->Transfers().size());

    const sim::Firmware fw = b.kb->FirmwareSnapshot();
    for (int s = 1; s <= macros; ++s) {
        const sim::SlotMacro m = fw.DecodeSlotMacro(s);
        if (m.owner != 3 + s || static_cast<int>(m.steps.size()) != steps) {
            std::fprintf(stderr, "upload_bench: macro slot %d holds key %d with %zu steps\n", s, m.owner,
                         m.steps.size());
            return false;
        }
    }
    for (int r = 0; r < remaps; ++r) {
        if (fw.Memory().remapSlots[static_cast<size_t>(r)].owner != 4 + macros + r) {
            std::fprintf(stderr, "upload_bench: remap slot %d is wrong\n", r + 1);
            return false;
        }
    }
    return true;
}

bool ReportFamily(const std::string& folder) {
    const int macros = 20, steps = 399, remaps = 10;
    Bench b(101, folder);
    if (!b.ok) {
        std::fprintf(stderr, "upload_bench: no simulated keyboard or database\n");
        return false;
    }
    b.Fill(macros, steps, remaps);
    std::printf("device type 101, key table upload with %d macros x %d key steps + %d remaps\n", macros, steps,
                remaps);
    const std::int64_t packets = (3 * steps + 3 + 58) / 59;
    const std::int64_t prescribed = macros * (10 + packets * 100) + 20 + 4 * 10;
    std::int64_t slept = 0;
    const double wall = b.Upload(slept);
    Print("device type 101", "key table and macros", wall, prescribed, slept, b.kb->Transfers().size());

    const sim::Firmware fw = b.kb->FirmwareSnapshot();
    for (int s = 0; s < macros; ++s) {
        if (static_cast<int>(fw.DecodeHardwareMacro(s).steps.size()) != steps) {
            std::fprintf(stderr, "upload_bench: macro %d did not arrive whole\n", s);
            return false;
        }
    }
    const auto& table = fw.Memory().keyTable;
    if (table[2 * (macros - 1) + 1] != 0x40 || table[2 * macros + 1] != 0x20) {
        std::fprintf(stderr, "upload_bench: the key table is wrong\n");
        return false;
    }
    return true;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/keyloom-upload-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("upload_bench: mkdtemp");
        return 1;
    }
    const std::string folder = tmpl;
    std::printf("key uploads against the simulated keyboard, real clock (target: wall/waits at most 1.03)\n");
    const bool ok = FeatureFamily(folder + "/a") && ReportFamily(folder + "/b");
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
