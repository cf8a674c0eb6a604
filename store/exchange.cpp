#include "store/exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/paths.h"
#include "platform/text.h"
#include "xml/xml_document.h"

const wchar_t* const kExchangeFirstLine = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r";

namespace {

int AttribInt(const xml::XmlDocument& doc, const wchar_t* name) {
    return platform::ParseDecimal(doc.GetAttrib(name));
}

// The `item` children of the element under the cursor as macro steps.
// False when there are more than `room` of them.
bool ReadSteps(xml::XmlDocument& doc, std::vector<MacroRecordRow>& steps, std::size_t room) {
    doc.IntoElem();
    while (doc.FindElem(L"item")) {
        if (steps.size() >= room) return false;
        MacroRecordRow& s = steps.emplace_back();
        s.recordIndex = static_cast<int>(steps.size() - 1);
        s.desc = doc.GetAttrib(L"desc");
        s.type = AttribInt(doc, L"type");
        s.value = AttribInt(doc, L"value");
        s.delayTime = AttribInt(doc, L"delay_time");
    }
    doc.OutOfElem();
    return true;
}

void AddStepItems(xml::XmlDocument& doc, ProfileStore& store, int macroId) {
    std::vector<MacroRecordRow> steps;
    store.ListMacroRecords(macroId, steps);
    for (const MacroRecordRow& s : steps) {
        doc.AddElem(L"item");
        doc.AddAttrib(L"desc", s.desc);
        doc.AddAttrib(L"type", s.type);
        doc.AddAttrib(L"value", s.value);
        doc.AddAttrib(L"delay_time", s.delayTime);
    }
}

ExchangeStatus StatusOfErrno(int e) {
    if (e == ENOENT || e == ENOTDIR) return ExchangeStatus::Missing;
    if (e == EACCES || e == EPERM) return ExchangeStatus::Denied;
    return ExchangeStatus::Unreadable;
}

ExchangeStatus ReadExchangeFile(const CString& path, std::string& bytes) {
    const std::string native = platform::NativePath(path);
    // Opened without blocking, so a pipe with no writer cannot hang the
    // import; what was opened is then checked to be a regular file.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat st {};
        if (errno == ENXIO || (stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) return ExchangeStatus::NotAFile;
        return StatusOfErrno(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) return StatusOfErrno(errno);
    if (!S_ISREG(st.st_mode)) return ExchangeStatus::NotAFile;
    if (static_cast<unsigned long long>(st.st_size) > kMaxExchangeFileBytes) return ExchangeStatus::FileTooLarge;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return StatusOfErrno(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // The file may have grown since it was looked at.
        if (bytes.size() > kMaxExchangeFileBytes) return ExchangeStatus::FileTooLarge;
    }
    return ExchangeStatus::Ok;
}

}  // namespace

// ---- files ------------------------------------------------------------------

std::string KeyAssignmentProblem(const KeyAssignmentRow& row) {
    constexpr int kFnKeyCode = 255;
    constexpr int kMaxKind = 12;
    constexpr int kKindShortcut = 7;
    constexpr int kShortcuts = 15;
    if (row.keyCode == kFnKeyCode) return "the Fn key (255) cannot be assigned";
    if (row.keyCode < 0 || row.keyCode > kFnKeyCode)
        return "key code " + std::to_string(row.keyCode) + " is outside 1 to 254";
    if (row.macroType < 0 || row.macroType > kMaxKind)
        return "function kind " + std::to_string(row.macroType) + " is outside 0 to 12";
    if (row.macroType == kKindShortcut && (row.macroValue < 1 || row.macroValue > kShortcuts))
        return "shortcut " + std::to_string(row.macroValue) + " is outside 1 to 15";
    if (row.fnLayer < 0) return "Fn layer " + std::to_string(row.fnLayer) + " is below 0";
    return {};
}

ExchangeStatus ParseProfileDocument(const std::string& bytes, ProfileFileData& out) {
    out = ProfileFileData();
    xml::XmlDocument doc;
    if (bytes.size() > kMaxExchangeFileBytes) return ExchangeStatus::TooLarge;
    if (!doc.LoadFromString(bytes)) return ExchangeStatus::NotXml;
    if (!doc.FindElem(L"profile")) return ExchangeStatus::WrongRoot;
    doc.IntoElem();

    // The macros: every macroinfo among the root's children.
    std::size_t totalSteps = 0;
    while (doc.FindElem(L"macroinfo")) {
        if (out.macros.size() >= kMaxExchangeMacros) return ExchangeStatus::TooLarge;
        ExchangeMacro& m = out.macros.emplace_back();
        m.name = doc.GetAttrib(L"name");
        m.macroId = AttribInt(doc, L"macro_id");
        m.playTimes = AttribInt(doc, L"times");
        m.delayType = AttribInt(doc, L"type");
        m.delayTime = AttribInt(doc, L"delaytime");
        doc.IntoElem();
        if (doc.FindElem(L"macroitems")) {
            const std::size_t room = std::min(kMaxExchangeStepsPerMacro, kMaxExchangeSteps - totalSteps);
            if (!ReadSteps(doc, m.steps, room)) return ExchangeStatus::TooLarge;
            totalSteps += m.steps.size();
        }
        doc.OutOfElem();
    }

    // The keys, walked as a fresh reader would: profileinfo first, then
    // keyitems after it (or from the start when there is no profileinfo).
    doc.ResetPos();
    doc.FindElem(L"profile");
    doc.IntoElem();
    doc.FindElem(L"profileinfo");
    if (doc.FindElem(L"keyitems")) {
        doc.IntoElem();
        while (doc.FindElem(L"item")) {
            if (out.items.size() >= kMaxExchangeKeyItems) return ExchangeStatus::TooLarge;
            KeyAssignmentRow& r = out.items.emplace_back();
            r.fnLayer = AttribInt(doc, L"fn_layer");
            r.keyCode = AttribInt(doc, L"key_code");
            r.layoutValue = AttribInt(doc, L"layout_value");
            r.layoutDesc = doc.GetAttrib(L"layout_desc");
            r.macroType = AttribInt(doc, L"macro_type");
            r.macroValue = AttribInt(doc, L"macro_value");
            r.macroValue2 = AttribInt(doc, L"macro_value2");
            r.macroValue3 = AttribInt(doc, L"macro_value3");
            r.macroDesc = doc.GetAttrib(L"macro_desc");
        }
    }

    // The application links, last so that readers that predate them find
    // everything else where it always was. Unusable names are skipped.
    doc.ResetPos();
    doc.FindElem(L"profile");
    doc.IntoElem();
    if (doc.FindElem(L"applinks")) {
        doc.IntoElem();
        CString column;
        std::size_t seen = 0;
        while (doc.FindElem(L"app")) {
            if (++seen > kMaxAppLinksPerProfile) return ExchangeStatus::TooLarge;
            const CString id = doc.GetAttrib(L"id");
            if (!IsValidAppLink(id)) continue;
            if (!column.empty()) column += L'\n';
            column += id;
        }
        out.apps = SplitAppLinks(column);
    }
    return ExchangeStatus::Ok;
}

ExchangeStatus ParseMacroDocument(const std::string& bytes, ExchangeMacro& out) {
    out = ExchangeMacro();
    xml::XmlDocument doc;
    if (bytes.size() > kMaxExchangeFileBytes) return ExchangeStatus::TooLarge;
    if (!doc.LoadFromString(bytes)) return ExchangeStatus::NotXml;
    if (!doc.FindElem(L"macro")) return ExchangeStatus::WrongRoot;
    doc.IntoElem();
    // Without a macroinfo the cursor stays before the first child: the
    // attributes read as empty and macroitems is looked for from the start.
    doc.FindElem(L"macroinfo");
    out.name = doc.GetAttrib(L"name");
    out.playTimes = AttribInt(doc, L"times");
    out.delayType = AttribInt(doc, L"type");
    out.delayTime = AttribInt(doc, L"delaytime");
    if (doc.FindElem(L"macroitems") && !ReadSteps(doc, out.steps, kMaxExchangeStepsPerMacro))
        return ExchangeStatus::TooLarge;
    return ExchangeStatus::Ok;
}

namespace {

void BuildProfile(xml::XmlDocument& doc, ProfileStore& store, int profile, const CString& name) {
    // One snapshot: no other thread's write lands between the reads.
    ProfileStore::Transaction snapshot(store);
    doc.AddElem(L"profile");
    doc.IntoElem();
    doc.AddElem(L"profileinfo");
    doc.AddAttrib(L"name", name);
    doc.AddElem(L"keyitems");
    doc.IntoElem();
    std::vector<KeyAssignmentRow> rows;
    store.ListKeyAssignments(profile, 0, rows);
    std::vector<int> macroIds;
    for (const KeyAssignmentRow& r : rows) {
        doc.AddElem(L"item");
        doc.AddAttrib(L"fn_layer", r.fnLayer);
        doc.AddAttrib(L"key_code", r.keyCode);
        doc.AddAttrib(L"layout_value", r.layoutValue);
        doc.AddAttrib(L"layout_desc", r.layoutDesc);
        doc.AddAttrib(L"macro_type", r.macroType);
        doc.AddAttrib(L"macro_value", r.macroValue);
        doc.AddAttrib(L"macro_value2", r.macroValue2);
        doc.AddAttrib(L"macro_value3", r.macroValue3);
        doc.AddAttrib(L"macro_desc", r.macroDesc);
        if (r.macroType == kKeyKindMacro) macroIds.push_back(r.macroValue);
    }
    doc.OutOfElem();
    // One macroinfo per key that runs a macro, so a shared macro is written
    // once for each of its keys.
    for (const int id : macroIds) {
        MacroRow m;
        m.macroId = id;  // kept when the macro is gone, with empty values
        store.GetMacro(id, m);
        doc.AddElem(L"macroinfo");
        doc.AddAttrib(L"name", m.name);
        doc.AddAttrib(L"macro_id", id);
        doc.AddAttrib(L"times", m.playTimes);
        doc.AddAttrib(L"type", m.delayType);
        doc.AddAttrib(L"delaytime", m.delayTime);
        doc.IntoElem();
        doc.AddElem(L"macroitems");
        doc.IntoElem();
        AddStepItems(doc, store, id);
        doc.OutOfElem();
        doc.OutOfElem();
    }
    std::vector<ProfileRow> profiles;
    store.ReadProfiles(profiles);
    for (const ProfileRow& p : profiles) {
        if (p.profile != profile) continue;
        const std::vector<CString> apps = SplitAppLinks(p.app);
        if (apps.empty()) break;
        doc.AddElem(L"applinks");
        doc.IntoElem();
        for (const CString& app : apps) {
            doc.AddElem(L"app");
            doc.AddAttrib(L"id", app);
        }
        doc.OutOfElem();
        break;
    }
}

bool BuildMacro(xml::XmlDocument& doc, ProfileStore& store, int macroId) {
    ProfileStore::Transaction snapshot(store);
    MacroRow m;
    if (!store.GetMacro(macroId, m)) return false;
    doc.AddElem(L"macro");
    doc.IntoElem();
    doc.AddElem(L"macroinfo");
    doc.AddAttrib(L"name", m.name);
    doc.AddAttrib(L"times", m.playTimes);
    doc.AddAttrib(L"type", m.delayType);
    doc.AddAttrib(L"delaytime", m.delayTime);
    doc.AddElem(L"macroitems");
    doc.IntoElem();
    AddStepItems(doc, store, macroId);
    return true;
}

}  // namespace

std::string BuildProfileDocument(ProfileStore& store, int profile, const CString& name) {
    xml::XmlDocument doc;
    BuildProfile(doc, store, profile, name);
    return doc.ToString(kExchangeFirstLine);
}

std::string BuildMacroDocument(ProfileStore& store, int macroId) {
    xml::XmlDocument doc;
    return BuildMacro(doc, store, macroId) ? doc.ToString(kExchangeFirstLine) : std::string();
}

bool WriteProfileFile(ProfileStore& store, int profile, const CString& name, const CString& path) {
    xml::XmlDocument doc;
    BuildProfile(doc, store, profile, name);
    return doc.Save(path, kExchangeFirstLine);
}

bool WriteMacroFile(ProfileStore& store, int macroId, const CString& path) {
    xml::XmlDocument doc;
    return BuildMacro(doc, store, macroId) && doc.Save(path, kExchangeFirstLine);
}

CString ExchangeNameFromPath(const CString& path) {
    const std::size_t slash = path.find_last_of(L"/\\");
    const CString title = slash == std::wstring::npos ? path : CString(path.substr(slash + 1));
    const std::size_t dot = title.find(L'.');
    // A title without a dot, or one that starts with it, would give an
    // empty name that cannot be told apart in the list.
    if (dot == std::wstring::npos || dot == 0) return title;
    return title.Left(static_cast<int>(dot));
}

// ---- imports ------------------------------------------------------------------

ExchangeStatus ImportProfileData(ProfileStore& store, const std::string& bytes, const CString& name,
                                 ProfileImportResult& result) {
    result = ProfileImportResult();
    ProfileFileData file;
    if (const ExchangeStatus s = ParseProfileDocument(bytes, file); s != ExchangeStatus::Ok) return s;
    ProfileImportResult done;  // handed out only once everything is committed

    // Checked as keyloomctl's key-set checks them: an Fn key, a key code or a
    // kind the keyboard does not have would otherwise be uploaded as it is.
    // Items that store nothing (key code 0, no value) are left to the write.
    for (const KeyAssignmentRow& item : file.items)
        if (item.keyCode != 0 && (item.macroValue != 0 || item.macroValue2 != 0) && !KeyAssignmentProblem(item).empty())
            return ExchangeStatus::BadValue;

    ProfileStore::Transaction tx(store);
    std::vector<ProfileRow> profiles;
    if (!store.ReadProfiles(profiles)) return ExchangeStatus::WriteFailed;
    if (profiles.size() >= static_cast<size_t>(kMaxProfiles)) return ExchangeStatus::ProfileLimit;
    std::vector<MacroRow> before;
    store.ListMacros(before);
    std::map<int, CString> existing;
    for (const MacroRow& m : before) existing.emplace(m.macroId, m.name);

    // A key may only run a macro the file brings or one this database has:
    // any other would be a key that silently does nothing.
    std::set<int> known;
    for (const ExchangeMacro& m : file.macros) known.insert(m.macroId);
    for (const auto& [id, name] : existing) known.insert(id);
    for (const KeyAssignmentRow& item : file.items)
        if (item.macroType == kKeyKindMacro && item.keyCode != 0 && (item.macroValue != 0 || item.macroValue2 != 0) &&
            !known.contains(item.macroValue))
            return ExchangeStatus::UnknownMacro;

    // Old id -> new id; a later macroinfo for the same old id wins.
    std::map<int, int> idMap;
    for (const ExchangeMacro& m : file.macros) {
        // The same macro still here: the keys keep pointing at it.
        if (auto it = existing.find(m.macroId); it != existing.end() && it->second == m.name) continue;
        MacroRow row;
        row.name = m.name;
        row.playTimes = m.playTimes;
        row.delayType = m.delayType;
        row.delayTime = m.delayTime;
        row.linkCount = 0;
        const int newId = store.AddMacro(row);
        if (newId <= 0) return ExchangeStatus::WriteFailed;
        idMap[m.macroId] = newId;
        for (MacroRecordRow step : m.steps) {
            step.macroId = newId;
            if (store.AddMacroRecord(step) <= 0) return ExchangeStatus::WriteFailed;
        }
        done.addedMacros.emplace_back(m.name, newId);
    }

    // An application follows one profile: links the file brings are taken
    // from the profiles that had them, as linking from the list does.
    std::vector<CString> incoming;
    for (const CString& app : file.apps) incoming.push_back(AppLinkKey(app));
    for (const ProfileRow& p : profiles) {
        std::vector<CString> kept;
        const std::vector<CString> apps = SplitAppLinks(p.app);
        for (const CString& app : apps)
            if (std::find(incoming.begin(), incoming.end(), AppLinkKey(app)) == incoming.end()) kept.push_back(app);
        if (kept.size() != apps.size() && !store.SetProfileApps(p.profile, JoinAppLinks(kept)))
            return ExchangeStatus::WriteFailed;
    }

    ProfileRow profile;
    profile.name = name;
    profile.app = JoinAppLinks(file.apps);
    const int profileId = store.AddProfile(profile);
    if (profileId <= 0) return ExchangeStatus::WriteFailed;
    for (KeyAssignmentRow item : file.items) {
        item.profile = profileId;
        if (item.macroType == kKeyKindMacro)
            if (auto it = idMap.find(item.macroValue); it != idMap.end()) item.macroValue = it->second;
        int keyId = 0;
        if (!store.TrySaveKeyAssignment(item, keyId)) return ExchangeStatus::WriteFailed;
    }
    if (!tx.Commit()) return ExchangeStatus::WriteFailed;
    done.profileId = profileId;
    done.profileName = name;
    result = std::move(done);
    return ExchangeStatus::Ok;
}

ExchangeStatus ImportMacroData(ProfileStore& store, const std::string& bytes, const CString& name,
                               MacroImportResult& result) {
    result = MacroImportResult();
    ExchangeMacro file;
    if (const ExchangeStatus s = ParseMacroDocument(bytes, file); s != ExchangeStatus::Ok) return s;

    ProfileStore::Transaction tx(store);
    MacroRow row;
    row.name = name;  // the file's own name attribute is not used
    row.playTimes = file.playTimes;
    row.delayType = file.delayType;
    row.delayTime = file.delayTime;
    row.linkCount = 0;
    const int id = store.AddMacro(row);
    if (id <= 0) return ExchangeStatus::WriteFailed;
    for (MacroRecordRow step : file.steps) {
        step.macroId = id;
        if (store.AddMacroRecord(step) <= 0) return ExchangeStatus::WriteFailed;
    }
    if (!tx.Commit()) return ExchangeStatus::WriteFailed;
    result.macroId = id;
    result.name = name;
    return ExchangeStatus::Ok;
}

ExchangeStatus ImportProfileFile(ProfileStore& store, const CString& path, ProfileImportResult& result) {
    result = ProfileImportResult();
    std::string bytes;
    if (const ExchangeStatus s = ReadExchangeFile(path, bytes); s != ExchangeStatus::Ok) return s;
    return ImportProfileData(store, bytes, ExchangeNameFromPath(path), result);
}

ExchangeStatus ImportMacroFile(ProfileStore& store, const CString& path, MacroImportResult& result) {
    result = MacroImportResult();
    std::string bytes;
    if (const ExchangeStatus s = ReadExchangeFile(path, bytes); s != ExchangeStatus::Ok) return s;
    return ImportMacroData(store, bytes, ExchangeNameFromPath(path), result);
}
