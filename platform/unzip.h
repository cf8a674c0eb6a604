// Unpacking a downloaded zip archive into a folder, over minizip.
//
// An archive is checked whole before anything is written: an entry with an
// absolute path, a drive letter, a ".." component, a link or any other
// special file, an encrypted entry or too many entries refuses the archive.
// The unpacked size is capped both by what the archive declares and by what
// actually comes out. When anything fails, every file and folder this call
// made is removed again, so a refused archive leaves the folder as it was.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct UnzipLimits {
    std::uint64_t maxTotalBytes = 1024ull * 1024 * 1024;
    std::uint64_t maxEntries = 10000;
};

enum class UnzipResult {
    Ok,
    CannotOpen,   // not there, or not a zip archive
    Corrupt,      // a damaged entry, a checksum mismatch, an encrypted entry
    UnsafeEntry,  // a name that leaves the folder, a link or a special file
    TooLarge,     // too many entries or too many bytes
    WriteFailed,  // the folder could not take a file (full disk, permissions)
};

UnzipResult UnpackZip(const std::string& zipPath, const std::string& folder, const UnzipLimits& limits = {});

// The entry's path below the folder, or empty when the name is unsafe (see
// above). Backslashes count as separators; "." components are dropped; a
// trailing separator marks a folder and is kept.
std::string SafeEntryPath(const std::string& name);

}  // namespace platform
