// Key names through real XKB layouts (the XKB data that Debian ships), the
// English table, and a private X server's keymap.
#include "app/key_names.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "test_servers.h"
#include "test_support.h"

using keynames::KeyNameLayout;
using keynames::LayoutKeyName;
using keynames::LayoutSource;

namespace {

struct Case {
    unsigned vk;
    const wchar_t* name;
};

void ExpectNames(const KeyNameLayout& layout, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(LayoutKeyName(layout, c.vk), CString(c.name)) << "virtual key " << c.vk;
}

}  // namespace

TEST(KeyNames, EnglishTableFollowsScanCodesAndTheExtendedRule) {
    const auto english = KeyNameLayout::EnglishTable();
    ExpectNames(*english, {
                              {65, L"A"},
                              {13, L"Enter"},
                              {32, L"Space"},
                              {186, L";"},
                              // Keypad digits by their scan codes; Num Lock's virtual keys agree.
                              {103, L"Num 7"},
                              {110, L"Num Del"},
                              // 33-46 but not 41-44 take the E0 prefix: the navigation block.
                              {36, L"Home"},
                              {46, L"Delete"},
                              {37, L"Left"},
                              // Right-hand modifiers have their left keys' scan codes.
                              {163, L"Ctrl"},
                              {161, L"Right Shift"},
                              {17, L"Ctrl"},
                              // The divide key's scan code without the prefix is the slash key.
                              {111, L"/"},
                              {122, L"F11"},
                              {0, L""},
                              {255, L""},
                          });
    EXPECT_EQ(english->Source(), LayoutSource::EnglishTable);
}

TEST(KeyNames, CharacterKeysShowWhatTheLayoutPutsOnThem) {
    const auto us = KeyNameLayout::FromNames("us");
    const auto de = KeyNameLayout::FromNames("de");
    const auto fr = KeyNameLayout::FromNames("fr");
    ASSERT_TRUE(us && de && fr) << "the XKB data (xkb-data) must be installed";
    ExpectNames(*us, {{65, L"A"}, {186, L";"}, {192, L"`"}, {13, L"Enter"}});
    // German: Y and Z swapped, umlauts, the dead circumflex named by its accent.
    ExpectNames(*de, {{89, L"Z"}, {90, L"Y"}, {186, L"\u00D6"}, {222, L"\u00C4"}, {192, L"^"}, {13, L"Enter"}});
    // French: A and Q swapped, the digit row prints symbols unshifted.
    ExpectNames(*fr, {{65, L"Q"}, {81, L"A"}, {49, L"&"}, {103, L"Num 7"}});
    EXPECT_EQ(de->Source(), LayoutSource::SystemDefault);
}

// The form a Wayland compositor sends the keymap in: XKB's text.
TEST(KeyNames, AKeymapAsTextNamesKeysByItsLayout) {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    ASSERT_NE(ctx, nullptr);
    xkb_rule_names names{};
    names.layout = "fr";
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const auto fr = KeyNameLayout::FromKeymapText(text);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->Source(), LayoutSource::Session);
    ExpectNames(*fr, {{65, L"Q"}, {81, L"A"}, {49, L"&"}, {13, L"Enter"}});
    EXPECT_EQ(KeyNameLayout::FromKeymapText(""), nullptr);
    EXPECT_EQ(KeyNameLayout::FromKeymapText("xkb_keymap { garbage"), nullptr);
}

TEST(KeyNames, UnknownLayoutsAndMissingDisplaysGiveNoLayout) {
    EXPECT_EQ(KeyNameLayout::FromNames("no-such-layout"), nullptr);
    testsupport::EnvGuard env;
    env.Set("DISPLAY", std::nullopt);
    EXPECT_EQ(KeyNameLayout::FromXServer(), nullptr);
    env.Set("DISPLAY", ":9999");
    EXPECT_EQ(KeyNameLayout::FromXServer(), nullptr);
}

TEST(KeyNames, TheRunningXServersKeymapIsPreferred) {
    effects_test::PrivateXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(320, 200, &why)) << why;
    testsupport::EnvGuard env;
    env.Set("DISPLAY", x.Display());
    // The desktop's layout is German: the names follow it, not XKB's default.
    const std::string cmd = "setxkbmap -display " + x.Display() + " de";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    keynames::SetLayout(nullptr);
    EXPECT_EQ(keynames::CurrentLayoutSource(), LayoutSource::XServer);
    EXPECT_EQ(keynames::LayoutKeyName(89), CString(L"Z"));
    EXPECT_EQ(keynames::LayoutKeyName(36), CString(L"Home"));
    keynames::SetLayout(nullptr);
}
