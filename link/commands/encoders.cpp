/*
 * Builds the byte images of keyboard commands from plain values, as fixed arrays or vectors that
 * callers send themselves. There are three forms: 8-byte feature reports led by the report id,
 * 65-byte output reports whose byte 0 stays 0, and 64-byte packets led by a four-byte marker.
 * Large tables (slot blocks, macro memory, key table, custom colours, colour frames) are first
 * laid out whole and then cut into a run of reports. Each report carries its length and byte
 * offset so the pieces can be placed again; AreaReport does that cutting for the fixed-size
 * tables. No function keeps state between calls, so their order matters only in how the results
 * are sent.
 */
#include "link/commands/encoders.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "link/keys/key_codes.h"
#include "platform/text.h"

namespace commands {

namespace {

// Leads every feature report built here; output reports leave byte 0 as 0 instead.
constexpr std::uint8_t kReportId = 7;
// Opens every Packet built here, copied in whole by memcpy.
constexpr std::uint8_t kPacketMagic[4] = {0xBB, 0xAA, 0x99, 0x88};
using core::kStepPress;
using core::kStepRelease;
// The delay of each step of a shortcut sent as an output report. 100 fits in the low byte, so the
// high byte is 0x80 for a press and 0x00 for a release.
constexpr int kShortcutDelayMs = 100;

// Keeps the low eight bits, so values wrap rather than clamp: Byte(300) is 44 and Byte(-1) is 255.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// "minus one" of the feature-report light commands: 0 stays 0.
std::uint8_t MinusOne(int v) { return Byte(v > 0 ? v - 1 : 0); }

// The option selection goes out only when bit 0x100 of the setting's configFunc is set; otherwise
// the byte is 0, whatever was selected.
int OptionByte(const core::LightSetting& light, int option) { return (light.configFunc & 0x100) ? option : 0; }

// Takes the three low bytes, least significant first, and drops the top byte: 0x123456 gives 0x56,
// 0x34, 0x12.
void ColourBytes(int colour, std::uint8_t& c0, std::uint8_t& c1, std::uint8_t& c2) {
    c0 = Byte(colour);
    c1 = Byte(colour >> 8);
    c2 = Byte(colour >> 16);
}

// An output report carrying `len` bytes of `area` from `off` on:
// 00 cmd len offLo offHi, then the payload from `payloadAt`.
template <size_t N>
OutputReport AreaReport(std::uint8_t command, int len, int off, const std::array<std::uint8_t, N>& area,
                        int payloadAt, int payloadBytes, int slot = -1) {
    // Value-initialised, so byte 0 and every byte not written below are 0.
    OutputReport r{};
    r[1] = command;
    r[2] = Byte(len);
    r[3] = Byte(off);
    r[4] = Byte(off >> 8);
    // No caller here passes a slot, so byte 5 is left to the payload, which starts there in every
    // table report.
    if (slot >= 0) r[5] = Byte(slot);
    // The last report of an area carries fewer bytes than its fellows; what
    // lies past the area's end goes out as zeros.
    for (int i = 0; i < payloadBytes; ++i) {
        // Example: a ColourFrame has 330 bytes, so report 5 has off 300 and len 30, and its
        // payload bytes for 330 to 359 are sent as zeros.
        const int at = off + i;
        r[static_cast<size_t>(payloadAt + i)] = at < static_cast<int>(N) ? area[static_cast<size_t>(at)] : 0;
    }
    return r;
}

// Only press and release steps reach the keyboard; both macro encoders skip other kinds, and those
// do not count toward the step limits.
bool IsKeyStep(const core::MacroStep& s) { return s.kind == kStepPress || s.kind == kStepRelease; }

}  // namespace

// ---- key remap and macro slots ----------------------------------------------

FeatureReport SlotTableRequest() { return {kReportId, 0xFB, 0x01, 0, 0, 0, 0, 0}; }

// Slot, key code and value are each cut to their low byte.
FeatureReport RemapSlotReport(int slot, int keyCode, int value) {
    return {kReportId, 0xFA, 0x01, Byte(slot), Byte(keyCode), 0x01, Byte(value), 0x01};
}

FeatureReport EmptyRemapSlotReport(int slot) { return {kReportId, 0xFA, 0x01, Byte(slot), 0x00, 0x01, 0x00, 0x01}; }

// Value-initialised, so every byte past the first two is 0; the other slot blocks start from this
// one and write from byte 2 on.
SlotBlock EmptySlotBlock(int slot) {
    SlotBlock b{};
    b[0] = 1;
    b[1] = Byte(slot);
    return b;
}

SlotBlock ShortcutSlotBlock(int slot, int keyCode, int number) {
    SlotBlock b = EmptySlotBlock(slot);
    b[2] = Byte(keyCode);
    b[3] = 1;
    size_t at = 4;
    for (const keys::ShortcutStep& s : keys::BuiltInShortcut(number)) {
        b[at++] = s.keyCode;
        b[at++] = keys::EncodeStepDelay(s.release, 10);
    }
    return b;
}

SlotBlock MacroSlotBlock(int slot, int keyCode, bool exists, int playTimes, std::span<const core::MacroStep> steps) {
    SlotBlock b = EmptySlotBlock(slot);
    if (exists) {
        b[2] = Byte(keyCode);
        // Only the low byte of the play count is kept: 256 becomes 0.
        b[3] = Byte(playTimes);
    }
    size_t at = 4;
    int placed = 0;
    for (const core::MacroStep& s : steps) {
        if (!IsKeyStep(s)) continue;
        // Checked before writing, so the last of at most 82 steps ends exactly at byte 167, the
        // block's end.
        if (placed == kMaxSlotSteps) break;
        b[at++] = Byte(keys::VirtualKeyToKeyCode(s.virtualKey));
        b[at++] = keys::EncodeStepDelay(s.kind == kStepRelease, s.delayMs);
        ++placed;
    }
    return b;
}

// Report i copies bytes 6 * i to 6 * i + 5, so report 27 carries 162 to 167 and all 168 bytes go
// out in 28 reports.
std::array<FeatureReport, kSlotBlockReports> SlotBlockReports(const SlotBlock& block) {
    std::array<FeatureReport, kSlotBlockReports> out{};
    for (int i = 0; i < kSlotBlockReports; ++i) {
        FeatureReport& r = out[static_cast<size_t>(i)];
        r[0] = kReportId;
        r[1] = i == 0 ? 0xF1 : 0x00;
        std::memcpy(r.data() + 2, block.data() + 6 * i, 6);
    }
    return out;
}

// Slots count from 1: owners[0] is slot 1. The first match wins, so a duplicated owner resolves to
// the lower slot, and a keyCode of 0 matches the first free entry.
int OwnedSlot(std::span<const std::uint8_t> owners, int keyCode) {
    for (size_t i = 0; i < owners.size(); ++i)
        if (owners[i] == keyCode) return static_cast<int>(i) + 1;
    return 0;
}

// Example: owners {5, 0, 9} with key 9 give slot 3, and with key 7 give slot 2, the first 0. With
// no match and no 0, slot 1 is taken over from whatever owns it.
int ChooseSlot(std::span<const std::uint8_t> owners, int keyCode) {
    if (const int own = OwnedSlot(owners, keyCode)) return own;
    for (size_t i = 0; i < owners.size(); ++i)
        if (owners[i] == 0) return static_cast<int>(i) + 1;
    return 1;
}

// ---- macros and key table ---------------------------------------------------

std::vector<std::uint8_t> HardwareMacroBuffer(int playTimes, int totalSteps, std::span<const core::MacroStep> steps,
                                              int& placedSteps) {
    // Whole packets' worth, so that the last packet reads zeros past 1200.
    const int packets = (kHardwareMacroBytes + kMacroPayload - 1) / kMacroPayload;
    // (1200 + 58) / 59 gives 21 packets, so the buffer holds 1239 bytes, zero except for what is
    // written below.
    std::vector<std::uint8_t> d(static_cast<size_t>(packets * kMacroPayload), 0);
    // Play counts below 1 become 1 and those above 255 become 255.
    d[0] = Byte(std::clamp(playTimes, 1, 255));
    // totalSteps is written as given and need not equal the number of key steps placed below.
    d[1] = Byte(totalSteps);
    size_t at = 2;
    placedSteps = 0;
    for (const core::MacroStep& s : steps) {
        if (!IsKeyStep(s)) continue;
        if (placedSteps == kMaxHardwareSteps) break;
        // Delays keep their low 16 bits, and bit 7 of the high byte carries the press flag, so
        // only 15 bits of delay reach the keyboard. Example: a press after 300 ms (0x12C) gives
        // 0x2C, 0x81; its release gives 0x2C, 0x01.
        const int delay = s.delayMs & 0xFFFF;
        d[at++] = Byte(keys::VirtualKeyToKeyCode(s.virtualKey));
        d[at++] = Byte(delay);
        d[at++] = s.kind == kStepPress ? Byte((delay >> 8) | 0x80) : Byte((delay >> 8) & 0x7F);
        ++placedSteps;
    }
    return d;
}

std::vector<OutputReport> HardwareMacroReports(const std::vector<std::uint8_t>& buffer, int placedSteps, int slot) {
    // Two header bytes, three per step and one more. Example: 10 steps give 33, one packet; 20
    // steps give 63, two packets, the second with len 4 at offset 59.
    const int total = 3 * placedSteps + 3;
    const int packets = (total + kMacroPayload - 1) / kMacroPayload;
    std::vector<OutputReport> out;
    out.reserve(static_cast<size_t>(packets));
    for (int k = 0; k < packets; ++k) {
        const int off = kMacroPayload * k;
        const int len = k == packets - 1 ? total - kMacroPayload * (packets - 1) : kMacroPayload;
        OutputReport r{};
        r[1] = 0x8E;
        r[2] = Byte(len);
        r[3] = Byte(off);
        r[4] = Byte(off >> 8);
        r[5] = Byte(slot);
        // Every packet carries a full 59 bytes from the buffer, whatever its len; positions past
        // the buffer's end go out as 0.
        for (int i = 0; i < kMacroPayload; ++i) {
            const size_t at = static_cast<size_t>(off + i);
            r[static_cast<size_t>(6 + i)] = at < buffer.size() ? buffer[at] : 0;
        }
        out.push_back(r);
    }
    return out;
}

OutputReport ShortcutMacroReport(int slot, int number) {
    const auto steps = keys::BuiltInShortcut(number);
    const int count = static_cast<int>(steps.size());
    OutputReport r{};
    r[1] = 0x8E;
    // Counted as in the macro packets; the offset bytes 3 and 4 stay 0, as this report is the only
    // one.
    r[2] = Byte(3 * count + 3);
    r[5] = Byte(slot);
    // Play once, then the step count, in the places of D[0] and D[1] of a macro buffer, so the
    // steps start at byte 8, where a macro packet has D[2].
    r[6] = 1;
    r[7] = Byte(count);
    size_t at = 8;
    for (const keys::ShortcutStep& s : steps) {
        r[at++] = s.keyCode;
        r[at++] = Byte(kShortcutDelayMs);
        r[at++] = s.release ? Byte((kShortcutDelayMs >> 8) & 0x7F) : Byte((kShortcutDelayMs >> 8) | 0x80);
    }
    return r;
}

std::array<OutputReport, 4> KeyTableReports(const KeyTable& table) {
    std::array<OutputReport, 4> out{};
    for (int j = 0; j < 4; ++j)
        out[static_cast<size_t>(j)] =
            AreaReport(0x8D, j == 3 ? 40 : kKeyTablePayload, kKeyTablePayload * j, table, 5, kKeyTablePayload);
    return out;
}

// With an empty map every code lands on index 0, so callers write all their entries over one
// another at the table's start.
int LayoutIndex(const std::map<int, int>& map, int code, int limit) {
    if (map.empty()) return 0;
    const auto it = map.find(code);
    if (it == map.end()) return -1;
    // An index the keyboard has no place for is dropped like a missing code.
    return it->second >= 0 && it->second < limit ? it->second : -1;
}

// ---- lighting -----------------------------------------------------------------

OutputReport LightModeReport(int mode) {
    // The mode goes in byte 3, cut to one byte; byte 2 stays 0.
    OutputReport r{};
    r[1] = 0x88;
    r[3] = Byte(mode);
    return r;
}

OutputReport LightParameterReport(const core::LightSetting& light) {
    OutputReport r{};
    r[1] = 0x89;
    // Direction takes bits 4 and 5, colourful bit 6 and speed the low four bits. Example:
    // direction 1, colourful and speed 3 give 0x10 + 0x40 + 3 = 0x53.
    r[3] = Byte((light.direction & 3) * 16 + (light.colourful ? 0x40 : 0) + (light.speed & 0x0F));
    ColourBytes(light.colourValue, r[4], r[5], r[6]);
    r[7] = Byte(light.brightness);
    return r;
}

FeatureReport LightFeatureReport(const core::LightSetting& light, int option) {
    // Modes go out counting from 0, so mode 1 is sent as 0.
    FeatureReport r{kReportId,
                    0xF7,
                    Byte(light.mode - 1),
                    Byte(light.colourIndex),
                    Byte(light.direction),
                    MinusOne(light.speed),
                    MinusOne(light.brightness),
                    Byte(OptionByte(light, option))};
    // Mode 4 sends its colour value in bytes 4, 5 and 7, replacing direction, speed and option.
    // Mode, colour index and brightness in bytes 2, 3 and 6 stay as set above.
    if (light.mode == 4) {
        ColourBytes(light.colourValue, r[4], r[5], r[7]);
    } else if (light.mode == 9) {
        // Mode 9 sends its speed as stored, not minus one.
        r[5] = Byte(light.speed);
    }
    return r;
}

Packet LightPacket(const core::LightSetting& light, int option) {
    Packet p{};
    std::memcpy(p.data(), kPacketMagic, 4);
    p[4] = 0xAA;
    p[5] = Byte(light.mode - 1);
    p[6] = Byte(light.colourIndex);
    p[7] = Byte(light.direction);
    p[8] = MinusOne(light.speed);
    p[9] = MinusOne(light.brightness);
    p[10] = Byte(OptionByte(light, option));
    // For mode 4 the colour replaces direction, speed and option at bytes 7, 8 and 10, while
    // brightness at byte 9 stays.
    if (light.mode == 4) ColourBytes(light.colourValue, p[7], p[8], p[10]);
    return p;
}

FeatureReport LightPresetReport(const core::LightSetting& light, int option) {
    // Unlike the 0xF7 report, brightness and speed go out as stored, without MinusOne.
    return {kReportId, 0xFF, 0xFF, Byte(light.mode - 1), Byte(light.brightness), Byte(light.speed), 0x00,
            Byte(OptionByte(light, option))};
}

std::array<OutputReport, 8> CustomColourReports(const CustomColourTable& table) {
    std::array<OutputReport, 8> out{};
    // The table has 440 bytes, four per light index, so report 7 starts at 420 and its last 20
    // bytes end the table.
    for (int j = 0; j < 8; ++j) out[static_cast<size_t>(j)] = AreaReport(0x8B, j == 7 ? 20 : 60, 60 * j, table, 5, 60);
    return out;
}

OutputReport StreamModeReport() {
    OutputReport r{};
    r[1] = 0xF0;
    r[2] = 0xF4;
    r[3] = 0x01;
    return r;
}

std::array<OutputReport, 6> FrameReports(const ColourFrame& frame) {
    std::array<OutputReport, 6> out{};
    for (int j = 0; j < 6; ++j) out[static_cast<size_t>(j)] = AreaReport(0xF1, j == 5 ? 30 : 60, 60 * j, frame, 5, 60);
    return out;
}

int MusicLevelValue(int level, float gain) {
    // The product is taken in float, as the gain is kept.
    const float p = static_cast<float>(level) * gain;
    // The negated test also rejects NaN, as every comparison with it is false. INT_MAX becomes
    // 2^31 as a float, so the strict upper bound keeps the cast below in range.
    if (!(p >= static_cast<float>(INT_MIN) && p < static_cast<float>(INT_MAX))) return 0;
    const int v = static_cast<int>(p);
    // Example: level 100 with gain 1.5 gives 150, and level 200 gives 300, clamped to 255.
    return std::clamp(v, 0, 255);
}

FeatureReport MusicLevelReport(int colour, int effect, int value) {
    return {kReportId, 0x23, 0x45, 0x67, 0x89, Byte(colour), Byte(effect), Byte(value)};
}

// ---- device queries and maintenance -----------------------------------------

OutputReport FactoryResetReport() {
    OutputReport r{};
    r[1] = 0xFF;
    r[2] = 0xFE;
    r[3] = 0xAA;
    r[4] = 0xFF;
    return r;
}

FeatureReport FactoryResetFeature() { return {kReportId, 0xF0, 0xAA, 0, 0, 0, 0, 0}; }

Packet FactoryResetPacket() {
    Packet p{};
    std::memcpy(p.data(), kPacketMagic, 4);
    for (int i = 4; i < 10; ++i) p[static_cast<size_t>(i)] = 0xAA;
    return p;
}

Packet FactoryResetEndPacket() {
    Packet p{};
    std::memcpy(p.data(), kPacketMagic, 4);
    return p;
}

int FirmwareVersionNumber(int version) {
    if (version < 0) return -1;
    CString hex;
    // Printed in hexadecimal without leading zeros, then read as decimal digits: 0x12 becomes 12.
    hex.Format(L"%x", static_cast<unsigned>(version));
    return platform::ParseDecimal(hex);
}

namespace {

// Always yields at least one part: "1..2" gives "1", "" and "2", and a trailing dot gives a
// trailing empty part.
std::vector<CString> SplitDots(const CString& v) {
    std::vector<CString> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = v.find(L'.', start);
        parts.emplace_back(v.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (dot == std::wstring::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

int CompareVersions(const CString& local, const CString& remote) {
    const std::vector<CString> a = SplitDots(local);
    const std::vector<CString> b = SplitDots(remote);
    if (a.size() != b.size()) return 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const int l = platform::ParseDecimal(a[i]);
        const int r = platform::ParseDecimal(b[i]);
        if (l < r) return 1;
        if (l > r) return -1;
    }
    return 0;
}

}  // namespace commands
