/*
 * Unpacks a zip archive into a folder in two passes over its entries. The first pass checks every
 * name with SafeEntryPath, refuses encrypted entries and Unix entries that are neither files nor
 * folders, and adds up the declared sizes against the limits before anything is written. The
 * second pass walks the entries in the same order, makes the folders and files, and counts the
 * bytes actually produced against the same limit. Undo records each file and folder made; on any
 * early return its destructor removes them, unless Keep was called after full success.
 */
#include "platform/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace platform {

namespace {

// In the zip format this value in the high byte of "version made by" means Unix, whose external
// attributes carry st_mode in their upper 16 bits.
constexpr int kHostUnix = 3;
// The longest entry name accepted; the buffer has one byte more.
constexpr std::size_t kNameMax = 4096;

struct Entry {
    std::string path;  // below the folder; ends with '/' for a folder
    bool executable = false;
};

class ZipHandle {
public:
    explicit ZipHandle(const std::string& path) : zip_(unzOpen64(path.c_str())) {}
    ~ZipHandle() {
        if (zip_) unzClose(zip_);
    }
    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;
    unzFile get() const { return zip_; }

private:
    unzFile zip_;
};

// What this call made, removed again when it fails.
class Undo {
public:
    ~Undo() {
        if (keep_) return;
        // Files go first and everything goes newest first, so each folder is empty when rmdir
        // runs; folders that already existed were never recorded and stay.
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) ::unlink(it->c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
    }
    void File(const std::string& p) { files_.push_back(p); }
    void Folder(const std::string& p) { folders_.push_back(p); }
    void Keep() { keep_ = true; }

private:
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    bool keep_ = false;
};

// Every folder of `relative` (up to its last '/') below `base`, made when
// missing. An existing name must be a real folder, never a link to one.
bool MakeFolders(const std::string& base, const std::string& relative, Undo& undo) {
    // Each '/' ends a folder: "a/b/c.txt" makes base+"a", then base+"a/b"; the final file name is
    // not made.
    std::size_t pos = 0;
    while ((pos = relative.find('/', pos)) != std::string::npos) {
        const std::string path = base + relative.substr(0, pos);
        ++pos;
        if (::mkdir(path.c_str(), 0755) == 0) {
            undo.Folder(path);
            continue;
        }
        if (errno != EEXIST) return false;
        struct stat st {};
        // lstat, so a link to a folder fails the check instead of being followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

}  // namespace

// Returns the normalized relative path, or empty when the name is unsafe. "./a//b\c" becomes
// "a/b/c", "dir/" stays "dir/", while "a/../b", "/x" and "C:x" give empty.
std::string SafeEntryPath(const std::string& raw) {
    if (raw.empty() || raw.find('\0') != std::string::npos) return {};
    std::string name = raw;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name[0] == '/') return {};
    if (name.size() >= 2 && name[1] == ':') return {};  // a drive letter
    const bool folder = name.back() == '/';
    std::string out;
    std::size_t start = 0;
    // <= so the part after the last '/', possibly empty, is looked at too.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        if (!out.empty()) out += '/';
        out += part;
    }
    // A name made only of "." parts and slashes is refused.
    if (out.empty()) return {};
    if (folder) out += '/';
    return out;
}

UnzipResult UnpackZip(const std::string& zipPath, const std::string& folderIn, const UnzipLimits& limits) {
    ZipHandle zip(zipPath);
    if (!zip.get()) return UnzipResult::CannotOpen;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return UnzipResult::Corrupt;
    // The count is checked from the header here and again while walking, since the two may
    // disagree.
    if (global.number_entry > limits.maxEntries) return UnzipResult::TooLarge;

    // First pass: every name and kind checked, the declared sizes added up,
    // before a single byte is written.
    std::vector<Entry> entries;
    std::uint64_t declared = 0;
    std::vector<char> name(kNameMax + 1);
    for (int rc = unzGoToFirstFile(zip.get()); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip.get())) {
        if (rc != UNZ_OK) return UnzipResult::Corrupt;
        if (entries.size() >= limits.maxEntries) return UnzipResult::TooLarge;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
            return UnzipResult::Corrupt;
        // A name longer than kNameMax is refused rather than read cut short.
        if (info.size_filename > kNameMax) return UnzipResult::UnsafeEntry;
        const std::string raw(name.data(), info.size_filename);
        Entry e;
        e.path = SafeEntryPath(raw);
        if (e.path.empty()) return UnzipResult::UnsafeEntry;
        if (info.flag & 1) return UnzipResult::Corrupt;  // encrypted: nothing here can open it
        if ((info.version >> 8) == kHostUnix) {
            const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
            const unsigned type = mode & S_IFMT;
            // Type 0, no type recorded, is treated like a regular file; links, devices and the
            // like are refused.
            if (type != 0 && type != S_IFREG && type != S_IFDIR) return UnzipResult::UnsafeEntry;
            if (type == S_IFDIR && e.path.back() != '/') e.path += '/';
            // Only the owner-execute bit decides between 0755 and 0644 below.
            e.executable = (mode & S_IXUSR) != 0;
        }
        // A folder entry must carry no data.
        if (e.path.back() == '/' && info.uncompressed_size != 0) return UnzipResult::Corrupt;
        declared += info.uncompressed_size;
        if (declared > limits.maxTotalBytes) return UnzipResult::TooLarge;
        entries.push_back(std::move(e));
    }

    std::string base = folderIn;
    if (base.empty() || base.back() != '/') base += '/';
    Undo undo;
    std::uint64_t written = 0;
    std::vector<char> buffer(64 * 1024);
    std::size_t index = 0;
    // The index pairs each entry with its first-pass record; more entries than before means the
    // archive changed between passes.
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get()), ++index) {
        if (index >= entries.size()) return UnzipResult::Corrupt;
        const Entry& e = entries[index];
        // Folder entries end with '/', so this call also makes the folder itself.
        if (!MakeFolders(base, e.path, undo)) return UnzipResult::WriteFailed;
        if (e.path.back() == '/') continue;

        const std::string target = base + e.path;
        struct stat st {};
        // lstat, so a link at the target is itself removed, never followed.
        if (::lstat(target.c_str(), &st) == 0) {
            // An old file of that name (an earlier package) is replaced; a
            // folder is not ours to remove.
            if (S_ISDIR(st.st_mode) || ::unlink(target.c_str()) != 0) return UnzipResult::WriteFailed;
        }
        // O_EXCL and O_NOFOLLOW make open fail if anything appeared at the path after the unlink
        // above.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              e.executable ? 0755 : 0644);
        if (fd < 0) return UnzipResult::WriteFailed;
        // Recorded straight after creation so that any failure below removes it.
        undo.File(target);
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
            ::close(fd);
            return UnzipResult::Corrupt;
        }
        UnzipResult failure = UnzipResult::Ok;
        for (;;) {
            const int n = unzReadCurrentFile(zip.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n == 0) break;
            if (n < 0) {
                failure = UnzipResult::Corrupt;
                break;
            }
            written += static_cast<std::uint64_t>(n);
            // The declared sizes may lie; what comes out is what counts.
            if (written > limits.maxTotalBytes) {
                failure = UnzipResult::TooLarge;
                break;
            }
            if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
                failure = UnzipResult::WriteFailed;
                break;
            }
        }
        const int closeRc = unzCloseCurrentFile(zip.get());
        // The close result counts only when nothing failed earlier, so the first failure is the
        // one reported.
        if (failure == UnzipResult::Ok && closeRc != UNZ_OK) failure = UnzipResult::Corrupt;
        if (::close(fd) != 0 && failure == UnzipResult::Ok) failure = UnzipResult::WriteFailed;
        if (failure != UnzipResult::Ok) return failure;
    }
    // Fewer entries than in the first pass also means the archive changed.
    if (index != entries.size()) return UnzipResult::Corrupt;
    undo.Keep();
    return UnzipResult::Ok;
}

}  // namespace platform
