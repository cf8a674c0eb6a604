// Profile and macro exchange files: the formats byte for byte, the import
// rules, and hostile or broken files that must leave the database alone.
#include "app/profile_exchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include "store_fixture.h"

using namespace storetest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Builds a key row for SaveKeyAssignment; layoutValue and layoutDesc keep the row type's defaults,
// which the profile export shows as 0 and empty.
KeyAssignmentRow Key(int profile, int layer, int code, int type, int value, const wchar_t* desc = L"d") {
    KeyAssignmentRow r;
    r.profile = profile;
    r.fnLayer = layer;
    r.keyCode = code;
    r.macroType = type;
    r.macroValue = value;
    r.macroDesc = desc;
    return r;
}

class ExchangeTest : public StoreTest {
protected:
    // The base fixture opens the store and BuildProfileList fills list_ from it; clearing hooks_
    // drops anything recorded so far, so each test's hooks_.calls holds only the calls it caused.
    void SetUp() override {
        StoreTest::SetUp();
        rules_.BuildProfileList();
        hooks_.calls.clear();
    }

    // A macro with steps at the given record indexes (values 10, 11, ...).
    int MakeMacro(const CString& name, std::vector<int> indexes) {
        // Settings are fixed at play times 3, delay type 2 and delay 15; each record has type 2,
        // delay 20 and desc K. Values follow the order of indexes, so indexes {1, 0} put 10 at
        // index 1 and 11 at index 0.
        MacroRow m;
        m.name = name;
        m.playTimes = 3;
        m.delayType = 2;
        m.delayTime = 15;
        const int id = store_.AddMacro(m);
        int value = 10;
        for (int index : indexes) store_.AddMacroRecord(MacroRecordRow{0, id, 2, index, value++, 20, L"K"});
        return id;
    }

    // Joins the name onto the home folder and returns it as a string path.
    std::string File(const std::string& name) const { return home_.dir() / name; }

    FakeList list_;
    FakeList macros_;
    FakePrompt prompt_;
    FakeHooks hooks_;
    FakeFiles files_;
    // rules_ is declared after list_, prompt_ and hooks_ so those members exist when its
    // initializer binds them; declaring it earlier would hand it members not yet built.
    ProfileRules rules_{store_, list_, prompt_, hooks_};
};

}  // namespace

// ---- writing --------------------------------------------------------------------

TEST_F(ExchangeTest, ProfileFileHoldsLayerZeroItemsAndTheirMacros) {
    // With indexes {1, 0}, value 10 sits at index 1 and 11 at index 0, so the exported macro items
    // read 11 then 10 because they are ordered by index.
    const int m = MakeMacro(L"Combo", {1, 0});
    store_.SaveKeyAssignment(Key(1, 0, 4, 2, 5, L"A & \"B\""));
    // Key 5 runs macro m through the macro kind; in the file its macro_value is m's id, which is 1
    // here.
    KeyAssignmentRow macroKey = Key(1, 0, 5, kKeyKindMacro, m, L"Combo");
    macroKey.layoutValue = 9;
    macroKey.layoutDesc = L"<x>";
    store_.SaveKeyAssignment(macroKey);
    store_.SaveKeyAssignment(Key(1, 1, 6, 2, 7));  // Fn layer 1: not exported
    store_.SaveKeyAssignment(Key(2, 0, 7, 2, 8));  // another profile
    // List index 0 selects profile 1.
    list_.sel = 0;
    files_.path = CString::FromUtf8(File("out.xml"));

    ASSERT_TRUE(ExportProfile(rules_, files_));
    EXPECT_EQ(files_.lastKind, FileDialogKind::Save);
    EXPECT_EQ(files_.lastFilter, L"Profile (*.xml)|*.xml");
    // Only profile 1's layer-0 rows are exported. In attributes an ampersand and a double quote
    // become entities and a less-than sign becomes &lt;, while a greater-than sign stays as it is.
    // The declaration line ends in CR LF and the other lines in LF, and each macro a key runs
    // follows keyitems in its own macroinfo block.
    EXPECT_EQ(ReadFile(File("out.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<profile>\n"
              "\t<profileinfo name=\"Profile 1\" />\n"
              "\t<keyitems>\n"
              "\t\t<item fn_layer=\"0\" key_code=\"4\" layout_value=\"0\" layout_desc=\"\" macro_type=\"2\" "
              "macro_value=\"5\" macro_value2=\"0\" macro_value3=\"0\" macro_desc=\"A &amp; &quot;B&quot;\" />\n"
              "\t\t<item fn_layer=\"0\" key_code=\"5\" layout_value=\"9\" layout_desc=\"&lt;x>\" macro_type=\"3\" "
              "macro_value=\"1\" macro_value2=\"0\" macro_value3=\"0\" macro_desc=\"Combo\" />\n"
              "\t</keyitems>\n"
              "\t<macroinfo name=\"Combo\" macro_id=\"1\" times=\"3\" type=\"2\" delaytime=\"15\">\n"
              "\t\t<macroitems>\n"
              "\t\t\t<item desc=\"K\" type=\"2\" value=\"11\" delay_time=\"20\" />\n"
              "\t\t\t<item desc=\"K\" type=\"2\" value=\"10\" delay_time=\"20\" />\n"
              "\t\t</macroitems>\n"
              "\t</macroinfo>\n"
              "</profile>\n");
}

TEST_F(ExchangeTest, MacroFileHasItsItemsBesideTheHeader) {
    // The name holds a character beyond the BMP, and the list shows different text, "shown", for
    // the same id.
    const int m = MakeMacro(L"M & \U0001F600", {0});
    macros_.AddEntry(L"shown", m);
    macros_.sel = 0;
    files_.path = CString::FromUtf8(File("m.xml"));
    ASSERT_TRUE(ExportMacro(store_, macros_, prompt_, files_));
    EXPECT_EQ(files_.lastFilter, L"Macro (*.xml)|*.xml");
    // The file takes the stored name rather than the list text, writes the emoji as its four UTF-8
    // bytes, and carries no macro_id, unlike a macroinfo inside a profile file.
    EXPECT_EQ(ReadFile(File("m.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<macro>\n"
              "\t<macroinfo name=\"M &amp; \xF0\x9F\x98\x80\" times=\"3\" type=\"2\" delaytime=\"15\" />\n"
              "\t<macroitems>\n"
              "\t\t<item desc=\"K\" type=\"2\" value=\"10\" delay_time=\"20\" />\n"
              "\t</macroitems>\n"
              "</macro>\n");
}

TEST_F(ExchangeTest, NothingSelectedOrCancelledWritesNoFile) {
    files_.path = CString::FromUtf8(File("never.xml"));
    // With no profile selected and macros_ still empty, neither export has anything to write.
    list_.sel = -1;
    EXPECT_FALSE(ExportProfile(rules_, files_));
    EXPECT_FALSE(ExportMacro(store_, macros_, prompt_, files_));
    // Each export shows one prompt, and the file dialog is never opened.
    ASSERT_EQ(prompt_.shown.size(), 2u);
    EXPECT_EQ(prompt_.shown[0].style, -1);  // the system's box
    EXPECT_EQ(prompt_.shown[0].title, L"Export profile");
    EXPECT_EQ(prompt_.shown[0].text, L"Please select a profile first");
    EXPECT_EQ(prompt_.shown[1].title, L"Export macro");
    EXPECT_EQ(prompt_.shown[1].text, L"Please select a macro first");
    EXPECT_EQ(files_.asked, 0);

    list_.sel = 0;
    // A cancelled dialog stops all three operations before any file is touched.
    files_.cancel = true;
    EXPECT_FALSE(ExportProfile(rules_, files_));
    EXPECT_FALSE(ImportProfile(rules_, macros_, files_));
    EXPECT_FALSE(ImportMacros(store_, macros_, files_));
    EXPECT_FALSE(testsupport::Exists(File("never.xml")));
    // A macro that is gone writes nothing either.
    macros_.AddEntry(L"gone", 99);
    macros_.sel = 0;
    files_.cancel = false;
    EXPECT_FALSE(ExportMacro(store_, macros_, prompt_, files_));
    EXPECT_FALSE(testsupport::Exists(File("never.xml")));
}

// ---- reading ----------------------------------------------------------------------

TEST_F(ExchangeTest, ImportedItemsKeepTheirLayersAndEmptyItemsStoreNothing) {
    // The first three items should be stored on layers 0, 1 and 2; the item with key code 0 and
    // the item with no macro value are the empty items.
    WriteFile(File("layers.xml"),
              "<?xml version=\"1.0\"?><profile><profileinfo name=\"ignored\"/><keyitems>"
              "<item fn_layer=\"0\" key_code=\"4\" macro_type=\"2\" macro_value=\"5\" macro_desc=\"a\"/>"
              "<item fn_layer=\"1\" key_code=\"4\" macro_type=\"2\" macro_value=\"6\"/>"
              "<item fn_layer=\"2\" key_code=\"9\" macro_type=\"12\" macro_value2=\"3\"/>"
              "<item fn_layer=\"0\" key_code=\"0\" macro_type=\"2\" macro_value=\"7\"/>"
              "<item fn_layer=\"0\" key_code=\"8\" macro_type=\"2\"/>"
              "</keyitems></profile>");
    files_.path = CString::FromUtf8(File("layers.xml"));
    ASSERT_TRUE(ImportProfile(rules_, macros_, files_));
    EXPECT_EQ(files_.lastKind, FileDialogKind::Open);
    EXPECT_EQ(files_.lastFilter, L"Custom Key (*.xml)|*.xml");

    // The three profiles from the fixture plus the import; the new profile is named after the file
    // title, not after the profileinfo name.
    ASSERT_EQ(list_.GetCount(), 4);
    EXPECT_EQ(list_.GetText(3), L"layers");
    const int id = list_.GetItemData(3);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(list_.sel, 3);
    // The imported profile becomes selected, current and active; the hooks see it shown, then a
    // table load.
    EXPECT_EQ(rules_.CurrentProfile(), id);
    EXPECT_EQ(store_.GetActiveProfile(), id);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"show 4", "table"}));

    std::vector<KeyAssignmentRow> rows;
    ASSERT_EQ(store_.ListKeyAssignments(id, 0, rows), 1);
    EXPECT_EQ(rows[0].macroDesc, L"a");
    ASSERT_EQ(store_.ListKeyAssignments(id, 1, rows), 1);
    EXPECT_EQ(rows[0].macroValue, 6);
    ASSERT_EQ(store_.ListKeyAssignments(id, 2, rows), 1);
    EXPECT_EQ(rows[0].macroValue2, 3);
    // Three rows in all, so both the key-code-0 item and the item without a value were dropped.
    EXPECT_EQ(QueryText(DbPath(), "SELECT count(*) FROM t_key_macro_data"), "3");
}

TEST_F(ExchangeTest, TwoKeysOnOneMacroImportAsTwoCopiesUsingTheLast) {
    const int m = MakeMacro(L"Shared", {0, 1});
    store_.SaveKeyAssignment(Key(1, 0, 4, kKeyKindMacro, m));
    store_.SaveKeyAssignment(Key(1, 0, 5, kKeyKindMacro, m));
    // The file name has several dots; only the part before the first dot, "two", becomes the
    // profile name.
    ASSERT_TRUE(WriteProfileFile(store_, 1, L"Profile 1", CString::FromUtf8(File("two.keys.xml"))));
    // The macro is written once per key: two identical macroinfo blocks.
    const std::string text = ReadFile(File("two.keys.xml"));
    // Finds both macroinfo blocks, then makes sure no third block follows.
    const size_t first = text.find("\t<macroinfo");
    const size_t second = text.find("\t<macroinfo", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find("\t<macroinfo", second + 1), std::string::npos);
    // Compares the first block with the second, which runs up to the closing profile tag.
    EXPECT_EQ(text.substr(first, second - first), text.substr(second, text.rfind("</profile>") - second));

    // Into another keyboard's database, where the macro does not exist.
    store_.CloseDatabase();
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), L"Other"));
    ProfileImportResult result;
    ASSERT_EQ(ImportProfileFile(store_, CString::FromUtf8(File("two.keys.xml")), result), ExchangeStatus::Ok);
    EXPECT_EQ(result.profileName, L"two");
    // Each block adds a new macro, and both keys point at the last one added; the first copy still
    // keeps its own two steps.
    ASSERT_EQ(result.addedMacros.size(), 2u);
    std::vector<MacroRow> all;
    ASSERT_EQ(store_.ListMacros(all), 2);
    const int last = result.addedMacros[1].second;
    EXPECT_EQ(all[1].macroId, last);
    for (int code : {4, 5}) {
        KeyAssignmentRow k;
        ASSERT_TRUE(store_.GetKeyAssignment(result.profileId, 0, code, k));
        EXPECT_EQ(k.macroValue, last);
    }
    std::vector<MacroRecordRow> steps;
    EXPECT_EQ(store_.ListMacroRecords(last, steps), 2);
    EXPECT_EQ(store_.ListMacroRecords(result.addedMacros[0].second, steps), 2);
}

TEST_F(ExchangeTest, ReimportIntoTheSameDatabaseReusesUnchangedMacros) {
    const int kept = MakeMacro(L"Kept", {0});
    // The second macro is renamed after the export, so its stored name no longer matches the name
    // written in the file.
    const int renamed = MakeMacro(L"Before", {0});
    store_.SaveKeyAssignment(Key(1, 0, 4, kKeyKindMacro, kept));
    store_.SaveKeyAssignment(Key(1, 0, 5, kKeyKindMacro, renamed));
    const CString path = CString::FromUtf8(File("back.xml"));
    ASSERT_TRUE(WriteProfileFile(store_, 1, L"Profile 1", path));
    store_.RenameMacro(renamed, L"After");

    files_.path = path;
    ASSERT_TRUE(ImportProfile(rules_, macros_, files_));
    // Only the macro whose name changed comes in again.
    std::vector<MacroRow> all;
    // Kept and After already exist, and Before comes in from the file as a third macro.
    ASSERT_EQ(store_.ListMacros(all), 3);
    EXPECT_EQ(all[2].name, L"Before");
    // macros_ gains only the added macro, and that macro is selected.
    EXPECT_EQ(macros_.entries, (std::vector<std::pair<CString, int>>{{L"Before", all[2].macroId}}));
    EXPECT_EQ(macros_.sel, 0);
    KeyAssignmentRow k;
    ASSERT_TRUE(store_.GetKeyAssignment(rules_.CurrentProfile(), 0, 4, k));
    // Key 4 reuses the unchanged macro's existing id instead of getting a copy.
    EXPECT_EQ(k.macroValue, kept);
    ASSERT_TRUE(store_.GetKeyAssignment(rules_.CurrentProfile(), 0, 5, k));
    EXPECT_EQ(k.macroValue, all[2].macroId);
}

TEST_F(ExchangeTest, MacroFileStepsAreRenumberedFromZero) {
    // Records at indexes 5, 20 and 9 hold values 10, 11 and 12.
    const int m = MakeMacro(L"Src", {5, 20, 9});
    // The title up to the first dot gives "Fast", which becomes the macro name.
    const CString path = CString::FromUtf8(File("Fast.combo.v2.xml"));
    ASSERT_TRUE(WriteMacroFile(store_, m, path));

    files_.path = path;
    ASSERT_TRUE(ImportMacros(store_, macros_, files_));
    EXPECT_EQ(files_.lastFilter, L"Macros (*.xml)|*.xml");
    ASSERT_EQ(macros_.GetCount(), 1);
    EXPECT_EQ(macros_.GetText(0), L"Fast");  // the file's title, not the stored name
    const int id = macros_.GetItemData(0);
    MacroRow row;
    ASSERT_TRUE(store_.GetMacro(id, row));
    EXPECT_EQ(row.name, L"Fast");
    EXPECT_EQ(row.playTimes, 3);
    EXPECT_EQ(row.delayType, 2);
    EXPECT_EQ(row.delayTime, 15);
    // A newly imported macro starts with a link count of 0.
    EXPECT_EQ(row.linkCount, 0);
    // Source indexes 5, 20, 9 held values 10, 11, 12; the file lists them by index.
    constexpr int kValuesInIndexOrder[] = {10, 12, 11};
    std::vector<MacroRecordRow> steps;
    ASSERT_EQ(store_.ListMacroRecords(id, steps), 3);
    for (int i = 0; i < 3; ++i) {
        // The index order 5, 9, 20 becomes recordIndex 0, 1, 2.
        EXPECT_EQ(steps[static_cast<size_t>(i)].recordIndex, i);
        EXPECT_EQ(steps[static_cast<size_t>(i)].value, kValuesInIndexOrder[i]);
    }
}

TEST(ExchangeNameTest, TitleUpToTheFirstDot) {
    // The title is the text after the last slash or backslash, up to its first dot. A dot in a
    // folder name is ignored, a name without a dot is kept whole, and a name starting with a dot
    // keeps its extension too.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"/home/u/my.game.profile.xml", L"my"},
        {L"/home/u.d/plain.xml", L"plain"},
        {L"C:\\Users\\u\\win.xml", L"win"},
        {L"/tmp/noext", L"noext"},
        {L"/tmp/.hidden.xml", L".hidden.xml"},
        {L"\U0001F600 \"&\".xml", L"\U0001F600 \"&\""},
    };
    // The path, converted to UTF-8, labels any case that fails.
    for (const auto& [path, name] : cases) EXPECT_EQ(ExchangeNameFromPath(path), CString(name)) << CString(path).ToUtf8();
}

// ---- broken and hostile files ---------------------------------------------------

TEST_F(ExchangeTest, RefusedProfileFilesChangeNothing) {
    const int m = MakeMacro(L"Kept", {0});
    store_.SaveKeyAssignment(Key(1, 0, 4, kKeyKindMacro, m));
    // A valid document, used below for the truncated case and the broken file.
    const std::string good = BuildProfileDocument(store_, 1, L"P");

    std::string manyItems = "<profile><keyitems>";
    // Each loop runs i from 0 to the limit inclusive, so every document holds one item, step or
    // macro more than its limit.
    for (size_t i = 0; i <= kMaxExchangeKeyItems; ++i) manyItems += "<item key_code=\"4\" macro_value=\"1\"/>";
    manyItems += "</keyitems></profile>";
    std::string manySteps = "<profile><macroinfo name=\"x\"><macroitems>";
    for (size_t i = 0; i <= kMaxExchangeStepsPerMacro; ++i) manySteps += "<item type=\"2\"/>";
    manySteps += "</macroitems></macroinfo></profile>";
    std::string manyMacros = "<profile>";
    for (size_t i = 0; i <= kMaxExchangeMacros; ++i) manyMacros += "<macroinfo/>";
    manyMacros += "</profile>";

    const std::vector<std::tuple<const char*, std::string, ExchangeStatus>> cases = {
        {"empty", "", ExchangeStatus::NotXml},
        {"text", "not xml at all", ExchangeStatus::NotXml},
        {"truncated", good.substr(0, good.size() / 2), ExchangeStatus::NotXml},
        {"unclosed tag", "<profile><keyitems><item key_code=\"4\"</keyitems></profile>", ExchangeStatus::NotXml},
        {"macro root", "<macro><macroinfo/></macro>", ExchangeStatus::WrongRoot},
        {"other root", "<config><profile/></config>", ExchangeStatus::WrongRoot},
        {"too many items", manyItems, ExchangeStatus::TooLarge},
        {"too many steps", manySteps, ExchangeStatus::TooLarge},
        {"too many macros", manyMacros, ExchangeStatus::TooLarge},
        // Values keyloomctl's key-set refuses are refused here too.
        {"the Fn key", "<profile><keyitems><item key_code=\"255\" macro_type=\"2\" macro_value=\"5\"/></keyitems></profile>",
         ExchangeStatus::BadValue},
        {"a key code above 255",
         "<profile><keyitems><item key_code=\"99999\" macro_type=\"2\" macro_value=\"5\"/></keyitems></profile>",
         ExchangeStatus::BadValue},
        {"shortcut 999", "<profile><keyitems><item key_code=\"4\" macro_type=\"7\" macro_value=\"999\"/></keyitems></profile>",
         ExchangeStatus::BadValue},
        {"kind 255", "<profile><keyitems><item key_code=\"4\" macro_type=\"255\" macro_value=\"5\"/></keyitems></profile>",
         ExchangeStatus::BadValue},
        {"a negative layer",
         "<profile><keyitems><item key_code=\"5\" macro_type=\"2\" macro_value=\"5\"/><item fn_layer=\"-1\" "
         "key_code=\"4\" macro_type=\"2\" macro_value=\"5\"/></keyitems></profile>",
         ExchangeStatus::BadValue},
        {"key runs a macro nobody has",
         "<profile><keyitems><item key_code=\"4\" macro_type=\"3\" macro_value=\"" + std::to_string(m + 50) +
             "\"/></keyitems></profile>",
         ExchangeStatus::UnknownMacro},
    };
    // Every case is compared with this single dump, so a refused file must leave no row behind,
    // including the valid first item in the negative-layer case.
    const std::string before = DumpDatabase(DbPath());
    for (const auto& [name, bytes, status] : cases) {
        SCOPED_TRACE(name);
        ProfileImportResult result;
        EXPECT_EQ(ImportProfileData(store_, bytes, L"x", result), status);
        // A refused import leaves profileId at 0.
        EXPECT_EQ(result.profileId, 0);
        EXPECT_EQ(DumpDatabase(DbPath()), before);
    }

    // Through the page: a broken file exists (true), a missing one does not.
    WriteFile(File("broken.xml"), good.substr(0, 40));
    files_.path = CString::FromUtf8(File("broken.xml"));
    // True only says a file was found and read; the checks below show its refused content changed
    // nothing.
    EXPECT_TRUE(ImportProfile(rules_, macros_, files_));
    files_.path = CString::FromUtf8(File("missing.xml"));
    EXPECT_FALSE(ImportProfile(rules_, macros_, files_));
    files_.path = CString::FromUtf8(home_.dir().path());  // a folder is no file
    EXPECT_FALSE(ImportProfile(rules_, macros_, files_));
    // The list keeps its three profiles and macros_ stays empty.
    EXPECT_EQ(list_.GetCount(), 3);
    EXPECT_TRUE(macros_.entries.empty());
    EXPECT_EQ(DumpDatabase(DbPath()), before);
}

TEST_F(ExchangeTest, RefusedMacroFilesChangeNothing) {
    // One step over kMaxExchangeStepsPerMacro, under an empty macroinfo.
    std::string manySteps = "<macro><macroinfo/><macroitems>";
    for (size_t i = 0; i <= kMaxExchangeStepsPerMacro; ++i) manySteps += "<item/>";
    manySteps += "</macroitems></macro>";
    const std::vector<std::tuple<const char*, std::string, ExchangeStatus>> cases = {
        {"text", "<<<", ExchangeStatus::NotXml},
        {"truncated", "<macro><macroinfo name=\"a\" times=\"1\"", ExchangeStatus::NotXml},
        {"profile root", "<profile/>", ExchangeStatus::WrongRoot},
        {"too many steps", manySteps, ExchangeStatus::TooLarge},
    };
    const std::string before = DumpDatabase(DbPath());
    for (const auto& [name, bytes, status] : cases) {
        SCOPED_TRACE(name);
        MacroImportResult result;
        EXPECT_EQ(ImportMacroData(store_, bytes, L"x", result), status);
        EXPECT_EQ(DumpDatabase(DbPath()), before);
    }
}

TEST_F(ExchangeTest, MissingAndOddAttributesReadAsNumbersTheWayTheyAlwaysHave) {
    const std::string bytes =
        "<profile><keyitems>"
        "<item key_code=\"4\" macro_value=\"5\"/>"                                  // the rest reads as 0 / empty
        "<item key_code=\"x5\" macro_type=\"2\" macro_value=\"5\"/>"                // key code 0: not stored
        "<item key_code=\" 6abc\" macro_type=\"2\" macro_value=\"-3\"/>"            // leading digits count
        "<item key_code=\"7\" macro_type=\"2\" macro_value=\"99999999999\"/>"       // clamps
        "<item key_code=\"8\" macro_value=\"1\" macro_desc=\"&quot;q&quot; &amp; &#x1F600;\"/>"
        "</keyitems></profile>";
    ProfileImportResult result;
    ASSERT_EQ(ImportProfileData(store_, bytes, L"odd", result), ExchangeStatus::Ok);
    std::vector<KeyAssignmentRow> rows;
    // Five items give four rows, because x5 reads as code 0 and is dropped.
    ASSERT_EQ(store_.ListKeyAssignments(result.profileId, 0, rows), 4);
    EXPECT_EQ(rows[0].keyCode, 4);
    // A missing macro_type reads as 0, and a missing macro_desc reads as empty.
    EXPECT_EQ(rows[0].macroType, 0);
    EXPECT_EQ(rows[0].macroDesc, L"");
    // The leading space is skipped and the digits before abc give 6; the negative value is kept.
    EXPECT_EQ(rows[1].keyCode, 6);
    EXPECT_EQ(rows[1].macroValue, -3);
    // 99999999999 is clamped to 2147483647, the largest int.
    EXPECT_EQ(rows[2].macroValue, 2147483647);
    // Entities are decoded, and &#x1F600; becomes a single character beyond the BMP.
    EXPECT_EQ(rows[3].macroDesc, L"\"q\" & \U0001F600");

    // A macro file without macroinfo still brings its steps, with zero settings.
    MacroImportResult macro;
    ASSERT_EQ(ImportMacroData(store_, "<macro><macroitems><item desc=\"&lt;\" type=\"3\"/></macroitems></macro>",
                              L"bare", macro),
              ExchangeStatus::Ok);
    MacroRow m;
    ASSERT_TRUE(store_.GetMacro(macro.macroId, m));
    // With no macroinfo, the settings read as zero, so play times is 0.
    EXPECT_EQ(m.playTimes, 0);
    std::vector<MacroRecordRow> steps;
    ASSERT_EQ(store_.ListMacroRecords(macro.macroId, steps), 1);
    EXPECT_EQ(steps[0].desc, L"<");
    EXPECT_EQ(steps[0].type, 3);
}

TEST_F(ExchangeTest, NamesWithQuotesAmpersandsAndNonBmpCharactersRoundTrip) {
    // The name has both kinds of quote, an ampersand, angle brackets and two characters beyond the
    // BMP; it is used as the macro name, both key descriptions and the profile name.
    const CString name = L"Q\"uo'te & <amp> \U0001F3AE\U00010348";
    const int m = MakeMacro(name, {0});
    KeyAssignmentRow k = Key(1, 0, 4, kKeyKindMacro, m, name.c_str());
    k.layoutDesc = name;
    store_.SaveKeyAssignment(k);
    const std::string bytes = BuildProfileDocument(store_, 1, name);

    store_.CloseDatabase();
    // The other database has no such macro, so the import must add one from the document.
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), L"Other"));
    ProfileImportResult result;
    ASSERT_EQ(ImportProfileData(store_, bytes, name, result), ExchangeStatus::Ok);
    ASSERT_EQ(result.addedMacros.size(), 1u);
    EXPECT_EQ(result.addedMacros[0].first, name);
    KeyAssignmentRow got;
    ASSERT_TRUE(store_.GetKeyAssignment(result.profileId, 0, 4, got));
    EXPECT_EQ(got.macroDesc, name);
    EXPECT_EQ(got.layoutDesc, name);
    CString profileName;
    store_.GetProfileName(result.profileId, profileName);
    // The profile takes the name passed to ImportProfileData.
    EXPECT_EQ(profileName, name);
}

// A write that fails half-way takes back everything the import had written.
TEST_F(ExchangeTest, FailedWriteLeavesNoTrace) {
    const int m = MakeMacro(L"M", {0, 1});
    store_.SaveKeyAssignment(Key(1, 0, 4, kKeyKindMacro, m));
    const std::string bytes = BuildProfileDocument(store_, 1, L"P");

    // Into a database whose key table goes while it is open (opening would
    // make it again): the macros go in first, then the keys fail.
    store_.CloseDatabase();
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), L"Other"));
    const std::string other = ProfileStore::BuildDatabasePath(GetUserDataFolder(), L"Other");
    // The key table is dropped from the file of the connection that is already open.
    ExecRaw(other, "DROP TABLE t_key_macro_data");
    const std::string before = DumpDatabase(other);
    ProfileImportResult result;
    // Macros are written before keys, so rows already exist when the key write fails; the status,
    // the empty addedMacros and the unchanged dump show all of it was taken back.
    EXPECT_EQ(ImportProfileData(store_, bytes, L"P", result), ExchangeStatus::WriteFailed);
    EXPECT_TRUE(result.addedMacros.empty());
    EXPECT_EQ(DumpDatabase(other), before);
    // The connection is usable afterwards, outside any transaction.
    EXPECT_GT(store_.CreateMacro(L"after"), 0);
    store_.CloseDatabase();

    // Into a read-only database.
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    store_.CloseDatabase();
    // The database file itself is made read-only.
    chmod(DbPath().c_str(), 0444);
    // Walks from the database folder up to the home folder, setting each to 0755 so the
    // unprivileged process can reach the file; the walk stops once the path is shorter than the
    // home path.
    for (std::string d = DataFolder() + "db"; d.size() >= home_.dir().path().size(); d = d.substr(0, d.rfind('/')))
        chmod(d.c_str(), 0755);
    const std::string roBefore = DumpDatabase(DbPath());
    // Return codes 1, 2 and 3 name the step that went wrong: the open, the profile import, or the
    // macro import.
    const int failed = RunUnprivileged([&] {
        ProfileStore ro;
        if (!ro.OpenDatabase(GetUserDataFolder(), kKeyboard)) return 1;
        ProfileImportResult r;
        if (ImportProfileData(ro, bytes, L"P", r) != ExchangeStatus::WriteFailed) return 2;
        MacroImportResult mr;
        if (ImportMacroData(ro, "<macro><macroinfo/></macro>", L"m", mr) != ExchangeStatus::WriteFailed) return 3;
        return 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(DumpDatabase(DbPath()), roBefore);
}

// The profile list's limit holds for imports too: at 200 profiles the file
// is refused and nothing of it is written.
TEST_F(ExchangeTest, ImportsStopAtTheProfileLimit) {
    const std::string file = BuildProfileDocument(store_, 1, L"P");
    // Adds profiles until the count is one below kMaxProfiles, counting the ones already in the
    // list.
    for (int n = list_.GetCount(); n < ProfileRules::kMaxProfiles - 1; ++n) store_.AddProfile(ProfileRow{0, L"p", L"", 0, 0});
    ProfileImportResult result;
    // This import takes the last free place, so it still succeeds.
    ASSERT_EQ(ImportProfileData(store_, file, L"last", result), ExchangeStatus::Ok);
    const std::string before = DumpDatabase(DbPath());
    // With the limit reached, the next import is refused before anything is written.
    EXPECT_EQ(ImportProfileData(store_, file, L"one too many", result), ExchangeStatus::ProfileLimit);
    EXPECT_EQ(DumpDatabase(DbPath()), before);
    EXPECT_EQ(QueryText(DbPath(), "SELECT count(*) FROM t_profile_data"), "200");
}

// What the chosen path is decides the answer, before a byte is parsed: a
// folder, a pipe (which must not block the import) or a device is no file,
// a file over the size limit is too large, one this user may not read is
// denied.
TEST_F(ExchangeTest, PathsThatAreNoImportableFileSayWhy) {
    const std::string fifo = File("pipe.xml");
    // A named pipe; an import that tried to read it would block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = File("zero.xml");
    // A symlink to a device.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string huge = File("huge.xml");
    WriteFile(huge, "<profile/>");
    // truncate makes the file one byte over kMaxExchangeFileBytes without writing its contents.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxExchangeFileBytes) + 1), 0);

    const std::vector<std::pair<std::string, ExchangeStatus>> cases = {
        {home_.dir().path(), ExchangeStatus::NotAFile},
        {fifo, ExchangeStatus::NotAFile},
        {zero, ExchangeStatus::NotAFile},
        {huge, ExchangeStatus::FileTooLarge},
        {File("absent.xml"), ExchangeStatus::Missing},
    };
    const std::string before = DumpDatabase(DbPath());
    // The profile and macro importers must give the same status for every path.
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        ProfileImportResult profile;
        EXPECT_EQ(ImportProfileFile(store_, CString::FromUtf8(path), profile), status);
        MacroImportResult macro;
        EXPECT_EQ(ImportMacroFile(store_, CString::FromUtf8(path), macro), status);
    }
    EXPECT_EQ(DumpDatabase(DbPath()), before);

    const std::string secret = File("secret.xml");
    WriteFile(secret, BuildProfileDocument(store_, 1, L"P"));
    // The home folder is opened to 0755 so the other user can reach the file; 0600 keeps the file
    // unreadable to them, so Denied comes from the file's own mode.
    chmod(home_.dir().path().c_str(), 0755);
    chmod(secret.c_str(), 0600);
    const int denied = RunUnprivileged([&] {
        ProfileStore other;
        ProfileImportResult r;
        return ImportProfileFile(other, CString::FromUtf8(secret), r) == ExchangeStatus::Denied ? 0 : 1;
    });
    EXPECT_EQ(denied, 0);
}

// ---- application links -------------------------------------------------------------

TEST_F(ExchangeTest, ApplicationLinksTravelWithTheProfileAndOlderFilesStillImport) {
    // List index 0 is profile 1; two applications are linked to it.
    ASSERT_TRUE(rules_.LinkApplication(0, L"Steam"));
    ASSERT_TRUE(rules_.LinkApplication(0, L"org.gnome.Terminal"));
    store_.SaveKeyAssignment(Key(1, 0, 4, 2, 5));
    const CString path = CString::FromUtf8(File("linked.xml"));
    ASSERT_TRUE(WriteProfileFile(store_, 1, L"Profile 1", path));
    const std::string text = ReadFile(File("linked.xml"));
    // After the keys and macros, where readers that predate it never look.
    EXPECT_NE(text.find("\t</keyitems>\n"
                        "\t<applinks>\n"
                        "\t\t<app id=\"Steam\" />\n"
                        "\t\t<app id=\"org.gnome.Terminal\" />\n"
                        "\t</applinks>\n"
                        "</profile>\n"),
              std::string::npos)
        << text;

    // Imported: the new profile has the links, and profile 1 lost them (an
    // application follows one profile).
    files_.path = path;
    ASSERT_TRUE(ImportProfile(rules_, macros_, files_));
    const int imported = rules_.CurrentProfile();
    // The query returns one linked application per line, in the order they were linked.
    EXPECT_EQ(QueryText(DbPath(), "SELECT app FROM t_profile_data WHERE profile = " + std::to_string(imported)),
              "Steam\norg.gnome.Terminal");
    EXPECT_EQ(QueryText(DbPath(), "SELECT app FROM t_profile_data WHERE profile = 1"), "");
    // The list detail joins the links with a comma and a space, and profile 1's detail is now
    // empty.
    EXPECT_EQ(list_.details[list_.GetCount() - 1], L"Steam, org.gnome.Terminal");
    EXPECT_EQ(list_.details[0], L"");

    // A file without links (as every older file) links nothing; unusable
    // names in a file are skipped.
    WriteFile(File("old.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<profile><profileinfo name=\"x\"/>"
              "<keyitems><item fn_layer=\"0\" key_code=\"4\" macro_type=\"2\" macro_value=\"5\"/></keyitems></profile>");
    // The four entries are an empty id, an id holding a newline, a padded mpv, and an app with no
    // id; only mpv survives, trimmed.
    WriteFile(File("odd.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<profile><keyitems/>"
              "<applinks><app id=\"\"/><app id=\"a&#10;b\"/><app id=\" mpv \"/><app/></applinks></profile>");
    // Each file is imported in turn and compared with the application text its new profile should
    // hold.
    for (const auto& [file, apps] : {std::pair{"old.xml", ""}, std::pair{"odd.xml", "mpv"}}) {
        files_.path = CString::FromUtf8(File(file));
        ASSERT_TRUE(ImportProfile(rules_, macros_, files_));
        EXPECT_EQ(QueryText(DbPath(), "SELECT app FROM t_profile_data WHERE profile = " +
                                          std::to_string(rules_.CurrentProfile())),
                  apps)
            << file;
    }
}
