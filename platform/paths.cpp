/*
 * Works out the program's folders from environment variables, the executable's location and the
 * password database, each with a fallback. It also wraps stat, mkdir and write for callers. No
 * state is kept, and every call reads the environment again.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {
// An unset and an empty variable both give an empty string, and the callers treat empty as unset.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Appends '/' only when it is missing, so an empty string becomes "/".
std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}
}  // namespace

std::string NativePath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    // Joining "folder/" with "\file" leaves doubled separators; collapse them.
    std::string clean;
    clean.reserve(out.size());
    // A '/' is dropped when the last kept character is also '/', so "dir//\a.xml" becomes
    // "dir/a.xml".
    for (char c : out) {
        if (c == '/' && !clean.empty() && clean.back() == '/') continue;
        clean += c;
    }
    return clean;
}

std::string ExecutableFolder() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink adds no terminating NUL, so the length n bounds the string; on failure the current
    // folder "./" is used.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string exe(buf.data(), static_cast<size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

std::string ProgramFolder() {
    const std::string overridden = Env("KEYLOOM_PROGRAM_DIR");
    if (!overridden.empty()) return WithSlash(overridden);
    const std::string exe = ExecutableFolder();
    // The executable's folder is used only when config.xml sits in it; otherwise the result is
    // share/keyloom under the executable folder's parent.
    if (FileExists(exe + "config.xml")) return exe;
    return exe + "../share/keyloom/";
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // Without HOME, the home folder of the real user id comes from the password database, and
    // "/tmp" is used when that lookup fails.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string DataHome() {
    const std::string v = Env("XDG_DATA_HOME");
    // A relative value is ignored like an unset one; only absolute paths are taken.
    return !v.empty() && v[0] == '/' ? v : HomeFolder() + "/.local/share";
}

std::string ConfigHome() {
    const std::string v = Env("XDG_CONFIG_HOME");
    return !v.empty() && v[0] == '/' ? v : HomeFolder() + "/.config";
}

std::string RuntimeFolder() {
    const std::string v = Env("XDG_RUNTIME_DIR");
    struct stat st {};
    // A folder made by someone else, or one this user may not write (mode
    // 0500), cannot hold the lock: the private folder is used instead.
    if (!v.empty() && v[0] == '/' && stat(v.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        access(v.c_str(), W_OK | X_OK) == 0)
        return v;
    return PrivateRuntimeFolder();
}

std::string PrivateRuntimeFolder() {
    // A per-user folder that only its owner may use.
    const std::string dir = "/tmp/keyloom-" + std::to_string(getuid());
    // The result of mkdir is ignored because the folder may already exist, and the lstat below
    // decides. lstat does not follow a symbolic link, so a link at this name fails S_ISDIR and
    // "/tmp" is returned.
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
        // Narrows a folder that already existed with a wider mode.
        chmod(dir.c_str(), 0700);
        return dir;
    }
    return "/tmp";
}

std::string TempFolder() {
    const std::string v = Env("TMPDIR");
    return WithSlash(!v.empty() ? v : "/tmp");
}

std::string SafeFileName(const std::string& name) {
    // For example, "a/b" becomes "a_b".
    std::string out = name.empty() ? std::string("_") : name;
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
    if (out == "." || out == "..") out = "_";
    return out;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        // A short write advances past the bytes already written and loops, while EINTR retries
        // without advancing.
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
