/*
 * Helpers of the command set: stored rows converted to the encoders' values, the device-type tests
 * that choose output reports or feature reports, and thin wrappers that send and sleep through the
 * DeviceManager for the other command files.
 */
#include "link/commands/command_set.h"

#include "store/settings.h"

namespace commands {

core::LightSetting LightValues(const LightSettingRow& row) {
    // colorful becomes true for any nonzero value.
    return {.mode = row.mode,
            .brightness = row.brightness,
            .speed = row.speed,
            .direction = row.direction,
            .colourful = row.colorful != 0,
            .colourIndex = row.colorindex,
            .colourValue = row.colorValue,
            .configFunc = row.configFunc};
}

std::vector<core::MacroStep> MacroSteps(std::span<const MacroRecordRow> rows) {
    std::vector<core::MacroStep> steps;
    steps.reserve(rows.size());
    // One step per row, kept in row order.
    for (const MacroRecordRow& r : rows) steps.push_back({.kind = r.type, .virtualKey = r.value, .delayMs = r.delayTime});
    return steps;
}

CommandSet::CommandSet(CommandState& state, ProfileStore& store, const KeyboardLayout& layout, DeviceManager& manager)
    : state_(state), store_(store), layout_(layout), manager_(manager) {}

bool CommandSet::FeatureFamily() const {
    const int type = state_.deviceType.load();
    // Inclusive on both ends, so types 200 and 300 fall outside.
    return type >= 201 && type <= 299;
}

// Zero and negative types count too; types 300 and above are in neither family, so UploadKeys
// sends nothing for them.
bool CommandSet::ReportFamily() const { return state_.deviceType.load() <= 200; }

void CommandSet::Sleep(int ms) { manager_.Clock().SleepMs(ms); }

void CommandSet::SendFeatureReport(const FeatureReport& report) { manager_.SendFeatureAfterDelay(report); }

bool CommandSet::SendOutputReport(const OutputReport& report) { return manager_.WriteReport(report); }

// An empty folder_ means the program folder.
CString CommandSet::Folder() const { return folder_.empty() ? GetProgramFolderNoSlash() : folder_; }

void CommandSet::UploadKeys() {
    if (ReportFamily())
        UploadKeyTable();
    else if (FeatureFamily())
        UploadKeyAssignments();
}

}  // namespace commands
