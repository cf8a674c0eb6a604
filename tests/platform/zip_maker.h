// Real zip archives for the unpacking tests, written with minizip's zip
// side, including the entries a hostile archive would carry.
#pragma once

#include <string>
#include <vector>

namespace testzip {

struct ZipEntry {
    std::string name;
    std::string bytes;
    // Unix mode and file type (S_IFREG | 0755, S_IFLNK | 0777 ...), recorded
    // as made on Unix; 0 records no mode at all.
    unsigned mode = 0;
};

// True when the archive was written.
bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace testzip
