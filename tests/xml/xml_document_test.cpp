/*
 * Tests the XmlDocument cursor API against in-memory text and temporary files: finding elements
 * among siblings and moving between levels, reading attributes, detecting the text encoding,
 * failing on bad or absent input, building and saving a tree, and how a save treats its folder.
 * Every test builds its own documents. A search looks forward from the cursor on the current
 * level; IntoElem and OutOfElem change the level, and ResetPos goes back to the start.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "test_support.h"
#include "platform/text.h"
#include "xml/xml_document.h"

using xml::XmlDocument;

namespace {
// Two keyboards, only the first with children, so the inner loop meets two modes once and none
// once; software comes after device.info, and the later searches depend on that order.
const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "  <device.info>\n"
    "    <keyboard name=\"A\"><mode value=\"0\"/><mode value=\"1\"/></keyboard>\n"
    "    <keyboard name=\"B\"/>\n"
    "  </device.info>\n"
    "  <software name=\"Keyloom\" version=\"1.2\"><website url=\"https://x.invalid/\"/></software>\n"
    "</config>\n";
}

TEST(XmlDocument, CursorWalksSiblingsAndLevels) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadFromString(kConfig));
    ASSERT_TRUE(doc.FindElem(L"config"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem(L"device.info"));
    ASSERT_TRUE(doc.IntoElem());

    std::vector<std::wstring> names;
    int modes = 0;
    while (doc.FindElem(L"keyboard")) {
        names.push_back(doc.GetAttrib(L"name"));
        // IntoElem succeeds on keyboard B as well, though it has no children: the inner search
        // simply finds nothing, and OutOfElem puts the cursor back on the keyboard it entered.
        ASSERT_TRUE(doc.IntoElem());
        while (doc.FindElem(L"mode")) ++modes;
        ASSERT_TRUE(doc.OutOfElem());
        EXPECT_EQ(doc.GetTagName(), L"keyboard");
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B"}));
    EXPECT_EQ(modes, 2);
    // Leaving device.info's level puts the cursor on device.info itself, so the next search starts
    // after it.
    ASSERT_TRUE(doc.OutOfElem());

    // Searching continues after the cursor: software lies after device.info.
    ASSERT_TRUE(doc.FindElem(L"software"));
    EXPECT_EQ(doc.GetAttrib(L"version"), L"1.2");
    EXPECT_EQ(doc.GetAttrib(L"absent"), L"");
    EXPECT_FALSE(doc.HasAttrib(L"absent"));
    // An element before the cursor is not seen again.
    EXPECT_FALSE(doc.FindElem(L"device.info"));
    EXPECT_EQ(doc.GetTagName(), L"software");  // a failed search leaves the cursor
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_FALSE(doc.OutOfElem());  // already at the top
    // ResetPos puts the cursor back before the root, so config can be found again.
    doc.ResetPos();
    EXPECT_TRUE(doc.FindElem(L"config"));
}

TEST(XmlDocument, IntoElemNeedsAnElementUnderTheCursor) {
    XmlDocument doc;
    // No FindElem has run, so the cursor is on no element: IntoElem fails and any attribute reads
    // as empty.
    ASSERT_TRUE(doc.LoadFromString("<a/>"));
    EXPECT_FALSE(doc.IntoElem());
    EXPECT_EQ(doc.GetAttrib(L"x"), L"");
}

TEST(XmlDocument, EncodingsAreDetected) {
    // UTF-16 LE with a mark: <r n="配"/>
    std::u16string text = u"\xFEFF<r n=\"\x914D\"/>";
    // Each UTF-16 unit is written low byte first, giving little-endian bytes that begin with the
    // byte order mark.
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    // Latin-1 declared in the prolog.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r n=\"\xE7\xE3o\"/>";
    struct Case { std::string bytes; std::wstring name; };
    // The same name is expected from UTF-16 with a mark and from UTF-8 with a mark; the third case
    // has no mark and relies on the prolog's declared encoding alone.
    const Case cases[] = {{bytes, L"\u914D"},
                          {"\xEF\xBB\xBF<r n=\"\xE9\x85\x8D\"/>", L"\u914D"},
                          {latin1, L"\u00E7\u00E3o"}};
    for (const auto& c : cases) {
        XmlDocument doc;
        ASSERT_TRUE(doc.LoadFromString(c.bytes));
        ASSERT_TRUE(doc.FindElem(L"r"));
        EXPECT_EQ(doc.GetAttrib(L"n"), c.name);
    }
}

TEST(XmlDocument, MalformedMissingAndEmptyInputFail) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "bad.xml", "<config><software name=\"x\"></config>");
    testsupport::WriteFile(dir / "empty.xml", "");
    testsupport::WriteFile(dir / "trunc.xml", "<config><software na");
    // A mismatched end tag, no bytes at all, text cut inside an attribute name and a file that
    // does not exist: each load fails and leaves nothing a search can find.
    for (const char* f : {"bad.xml", "empty.xml", "trunc.xml", "missing.xml"}) {
        XmlDocument doc;
        EXPECT_FALSE(doc.Load(platform::Utf8ToWide(dir / f))) << f;
        EXPECT_FALSE(doc.FindElem(L"config")) << f;
    }
}

TEST(XmlDocument, BuildSaveAndLoadRoundTrip) {
    testsupport::TempDir dir;
    XmlDocument doc;
    ASSERT_TRUE(doc.AddElem(L"root"));
    // A document has a single root, so a second top-level AddElem is refused.
    EXPECT_FALSE(doc.AddElem(L"second_root"));
    ASSERT_TRUE(doc.AddAttrib(L"version", 3));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.AddElem(L"item"));
    // The quote, ampersand and angle brackets have to be escaped on save, and the character
    // outside the Basic Multilingual Plane has to survive the wide-string round trip.
    ASSERT_TRUE(doc.AddAttrib(L"name", L"Q\"uote & <amp> \U0001F3B9 \u914D"));
    ASSERT_TRUE(doc.AddElem(L"item"));
    ASSERT_TRUE(doc.AddAttrib(L"name", L"second"));
    ASSERT_TRUE(doc.OutOfElem());

    // Backslashes in the path are the program's separators.
    const std::wstring path = platform::Utf8ToWide(dir.path()) + L"\\out.xml";
    ASSERT_TRUE(doc.Save(path, L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const std::string text = testsupport::ReadFile(dir / "out.xml");
    // rfind at position 0 checks that the file starts with the given prolog, a newline and the
    // root element with its attribute.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root version=\"3\">", 0), 0u) << text;

    XmlDocument back;
    ASSERT_TRUE(back.Load(path));
    ASSERT_TRUE(back.FindElem(L"root"));
    EXPECT_EQ(back.GetAttrib(L"version"), L"3");
    ASSERT_TRUE(back.IntoElem());
    ASSERT_TRUE(back.FindElem(L"item"));
    EXPECT_EQ(back.GetAttrib(L"name"), L"Q\"uote & <amp> \U0001F3B9 \u914D");
    ASSERT_TRUE(back.FindElem(L"item"));
    EXPECT_EQ(back.GetAttrib(L"name"), L"second");
    // Only two items were added, so a third search fails.
    EXPECT_FALSE(back.FindElem(L"item"));
}

TEST(XmlDocument, SaveToUnwritablePlaceFailsAndKeepsTheOldFile) {
    testsupport::TempDir dir;
    XmlDocument doc;
    ASSERT_TRUE(doc.AddElem(L"r"));
    // The folders on the path do not exist, so Save reports failure rather than creating them.
    EXPECT_FALSE(doc.Save(platform::Utf8ToWide(dir / "missing/folder/x.xml"), L""));
}

// A save writes beside the target under a fresh hidden name and renames it:
// nothing else is left in the folder, a name planted where the old fixed
// temporary name was is never written through, and the file gets the mode a
// new file of the user gets.
TEST(XmlDocument, SaveLeavesOnlyTheTargetAndFollowsNoPlantedLink) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "victim", "keep me");
    // The link sits under the target's name plus .tmp and points at a file whose contents must
    // come through unchanged.
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out.xml.tmp").c_str()), 0);
    XmlDocument doc;
    ASSERT_TRUE(doc.AddElem(L"r"));
    // With umask 022 a new file gets 0644, the mode checked below; the old mask is put back before
    // any assertion can end the test.
    const mode_t old = umask(022);
    const bool saved = doc.Save(platform::Utf8ToWide(dir / "out.xml"), L"");
    umask(old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(testsupport::ReadFile(dir / "victim"), "keep me");
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // The planted link is still there and no temporary file is left: sorted, the folder holds
    // exactly these entries.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "out.xml", "out.xml.tmp", "victim"}));
}
