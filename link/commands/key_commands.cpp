// Key remaps and macros of both command sets.
#include <vector>

#include "link/commands/command_set.h"
#include "link/keys/key_codes.h"

namespace commands {

namespace {

using keys::kKindNone;
using keys::kKindDisabled;
using keys::kKindKey;
using keys::kKindMacro;
using keys::kKindShortcut;

constexpr int kSlotWaitMs = 16;        // before each slot transfer of the full upload
constexpr int kSingleKeyWaitMs = 100;  // before a single-key upload
constexpr int kMacroWaitMs = 10;       // before each macro or shortcut
constexpr int kPacketWaitMs = 100;     // before each 0x8E packet
constexpr int kTableWaitMs = 20;       // between the macros and the key table
// Used before each key-table report, both when uploading a table and when clearing one.
constexpr int kTableReportWaitMs = 10;

// Marks a key-table entry whose first byte is a key code, or 0 for a disabled key.
constexpr std::uint8_t kKeyFlagRemap = 0x20;
// Marks a key-table entry whose first byte is the hardware macro slot recorded by UploadMacros.
constexpr std::uint8_t kKeyFlagMacro = 0x40;

// Recorded macros and built-in shortcuts both take a macro slot rather than a remap slot.
bool IsMacroKind(int kind) { return kind == kKindMacro || kind == kKindShortcut; }

}  // namespace

void CommandSet::SendKeyRemap(int keyCode, int slot) {
    KeyAssignmentRow row;
    // A key with no stored row is handled as a default row.
    if (!store_.GetKeyAssignment(Profile(), Layer(), keyCode, row)) row = KeyAssignmentRow{};
    // A value below 1 empties the slot before the kind is looked at.
    if (row.macroValue < 1) {
        SendFeatureReport(EmptyRemapSlotReport(slot));
        return;
    }
    // Kind none and the macro kinds send nothing here, so the slot keeps what it held.
    if (row.macroType == kKindNone || IsMacroKind(row.macroType)) return;
    SendFeatureReport(RemapSlotReport(slot, keyCode, row.macroValue));
}

void CommandSet::SendMacroSlot(int keyCode, int slot, int kind, int value) {
    SlotBlock block;
    if (kind == kKindShortcut) {
        block = ShortcutSlotBlock(slot, keyCode, value);
    } else if (kind == kKindMacro) {
        MacroRow macro;
        // A missing macro still sends its recorded steps, but MacroSlotBlock leaves its key code
        // and play count 0.
        const bool exists = store_.GetMacro(value, macro);
        std::vector<MacroRecordRow> steps;
        store_.ListMacroRecords(value, steps);
        block = MacroSlotBlock(slot, keyCode, exists, macro.playTimes, MacroSteps(steps));
    } else {
        // Kind none and any other kind send an empty block, which frees the slot.
        block = EmptySlotBlock(slot);
    }
    // A failed report is not retried; the rest of the block still follows.
    for (const FeatureReport& r : SlotBlockReports(block)) SendFeatureReport(r);
}

// Byte 0 is not a slot: bytes 1 to 13 name the keys owning the macro slots and bytes 14 to 23
// those owning the remap slots, with 0 for a free slot.
std::array<std::uint8_t, kSlotTableBytes> CommandSet::ReadSlotTable() {
    // The table is read into the request's buffer: bytes of a read that
    // fails keep what was there.
    std::array<std::uint8_t, kSlotTableBytes> table{};
    const FeatureReport request = SlotTableRequest();
    std::copy(request.begin(), request.end(), table.begin());
    manager_.QueryFeatureTable(table);
    return table;
}

void CommandSet::EmptyOccupiedSlots(const std::array<std::uint8_t, kSlotTableBytes>& table) {
    for (int slot = 1; slot <= kMacroSlots; ++slot) {
        const int owner = table[static_cast<size_t>(slot)];
        if (owner == 0) continue;
        Sleep(kSlotWaitMs);
        // Kind none makes SendMacroSlot build an EmptySlotBlock, which ignores the owner passed
        // here.
        SendMacroSlot(owner, slot, kKindNone, 0);
    }
    for (int slot = 1; slot <= kRemapSlots; ++slot) {
        if (table[static_cast<size_t>(kMacroSlots + slot)] == 0) continue;
        Sleep(kSlotWaitMs);
        SendFeatureReport(EmptyRemapSlotReport(slot));
    }
}

void CommandSet::ClearKeyTables() {
    if (ReportFamily()) {
        // The slot map is forgotten along with the table, which goes out all zero, so no entry
        // keeps either flag.
        state_.macroSlotByKey.clear();
        for (const OutputReport& r : KeyTableReports(KeyTable{})) {
            Sleep(kTableReportWaitMs);
            SendOutputReport(r);
        }
    } else if (FeatureFamily()) {
        EmptyOccupiedSlots(ReadSlotTable());
    }
}

void CommandSet::UploadKeyAssignments() {
    // Both paths need the table: a single-key change looks up its slots in it, and a full upload
    // empties every slot in use.
    const std::array<std::uint8_t, kSlotTableBytes> table = ReadSlotTable();
    if (state_.oneKeyChanged.load()) {
        Sleep(kSingleKeyWaitMs);
        UploadSingleKey(table);
        state_.oneKeyChanged.store(false);
        return;
    }
    EmptyOccupiedSlots(table);

    std::vector<KeyAssignmentRow> rows;
    store_.ListKeyAssignments(Profile(), Layer(), rows);
    // Slots are handed out from 1 in the store's row order, with separate counters for macros and
    // remaps.
    int macroSlot = 1;
    int remapSlot = 1;
    for (const KeyAssignmentRow& row : rows) {
        if (row.macroType == kKindNone) continue;
        // The keyboard has 13 macro and 10 remap slots. The key page keeps a
        // profile within them, but an imported profile may hold more keys:
        // those are left out rather than sent to slots that do not exist.
        if (IsMacroKind(row.macroType)) {
            if (macroSlot > kMacroSlots) continue;
            Sleep(kSlotWaitMs);
            SendMacroSlot(row.keyCode, macroSlot++, row.macroType, row.macroValue);
        } else {
            if (remapSlot > kRemapSlots) continue;
            Sleep(kSlotWaitMs);
            SendKeyRemap(row.keyCode, remapSlot++);
        }
    }
    state_.oneKeyChanged.store(false);
}

void CommandSet::UploadSingleKey(const std::array<std::uint8_t, kSlotTableBytes>& table) {
    const int key = state_.changedKeyCode.load();
    // Skipping byte 0 makes span index i stand for slot i + 1, as OwnedSlot and ChooseSlot return
    // it.
    const std::span<const std::uint8_t> macroOwners(table.data() + 1, kMacroSlots);
    const std::span<const std::uint8_t> remapOwners(table.data() + 1 + kMacroSlots, kRemapSlots);

    KeyAssignmentRow row;
    if (!store_.GetKeyAssignment(Profile(), Layer(), key, row)) row = KeyAssignmentRow{};
    // A disabled or remapped key reuses its own remap slot if it has one, else the first free one.
    if (row.macroType == kKindDisabled || row.macroType == kKindKey) {
        SendKeyRemap(key, ChooseSlot(remapOwners, key));
    } else if (IsMacroKind(row.macroType)) {
        SendMacroSlot(key, ChooseSlot(macroOwners, key), row.macroType, row.macroValue);
    } else {
        // Back to its default (or a software function): free what it held.
        if (const int slot = OwnedSlot(macroOwners, key)) SendMacroSlot(key, slot, row.macroType, row.macroValue);
        // The two kinds are checked apart, so a key that held both a macro slot and a remap slot
        // loses both.
        if (const int slot = OwnedSlot(remapOwners, key)) SendKeyRemap(key, slot);
    }
}

bool CommandSet::UploadMacros() {
    state_.macroSlotByKey.clear();
    std::vector<KeyAssignmentRow> rows;
    store_.ListKeyAssignments(Profile(), Layer(), rows);
    // Hardware macro slots count from 0, unlike the feature-report slots, which start at 1.
    int slot = 0;

    std::vector<MacroRecordRow> steps;
    for (const KeyAssignmentRow& row : rows) {
        // Recorded macros take the first slots and shortcuts follow, each in row order: two macros
        // and one shortcut get slots 0, 1 and 2.
        if (row.macroType != kKindMacro) continue;
        int times = 0;
        store_.GetMacroPlayTimes(row.macroValue, times);
        store_.ListMacroRecords(row.macroValue, steps);
        int placed = 0;
        const std::vector<std::uint8_t> memory =
            HardwareMacroBuffer(times, static_cast<int>(steps.size()), MacroSteps(steps), placed);
        Sleep(kMacroWaitMs);
        for (const OutputReport& packet : HardwareMacroReports(memory, placed, slot)) {
            Sleep(kPacketWaitMs);
            // The first failed packet ends the upload. Later keys get no slot, and UploadKeyTable
            // then leaves their entries 0.
            if (!SendOutputReport(packet)) return false;
        }
        // The slot is recorded only once all of the macro's packets went out.
        state_.macroSlotByKey[row.keyCode] = slot++;
    }
    for (const KeyAssignmentRow& row : rows) {
        if (row.macroType != kKindShortcut) continue;
        Sleep(kMacroWaitMs);
        if (!SendOutputReport(ShortcutMacroReport(slot, row.macroValue))) return false;
        state_.macroSlotByKey[row.keyCode] = slot++;
    }
    return true;
}

void CommandSet::UploadKeyTable() {
    // Runs first, as the table's macro entries are the slots that UploadMacros records.
    UploadMacros();
    Sleep(kTableWaitMs);

    KeyTable table{};
    std::vector<KeyAssignmentRow> rows;
    store_.ListKeyAssignments(Profile(), Layer(), rows);
    for (const KeyAssignmentRow& row : rows) {
        const int i = LayoutIndex(layout_.keyIndexByCode, row.keyCode, kKeyIndexes);
        if (i < 0) continue;
        // Two bytes per key index: the value, then the flag.
        std::uint8_t* entry = table.data() + 2 * i;
        if (row.macroType == kKindKey) {
            // Only the low byte of the remapped key code fits in the entry.
            entry[0] = static_cast<std::uint8_t>(row.macroValue & 0xFF);
            entry[1] = kKeyFlagRemap;
        } else if (row.macroType == kKindDisabled) {
            entry[0] = 0;
            entry[1] = kKeyFlagRemap;
        } else if (IsMacroKind(row.macroType)) {
            const auto it = state_.macroSlotByKey.find(row.keyCode);
            // A macro key that got no slot keeps a zero entry.
            if (it == state_.macroSlotByKey.end()) continue;
            entry[0] = static_cast<std::uint8_t>(it->second & 0xFF);
            entry[1] = kKeyFlagMacro;
        }
    }
    for (const OutputReport& r : KeyTableReports(table)) {
        Sleep(kTableReportWaitMs);
        SendOutputReport(r);
    }
}

}  // namespace commands
