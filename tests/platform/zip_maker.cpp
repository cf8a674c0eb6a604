/*
 * Writes a real zip archive with minizip, one deflated entry per ZipEntry in the given order. A
 * nonzero mode goes into the upper 16 bits of the external attributes, with 3 (Unix) as the
 * made-by host byte. The first entry that fails to open, write or close stops the loop, but the
 * archive is still closed and false is returned.
 */
#include "zip_maker.h"

#include <zip.h>

namespace testzip {

bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        info.external_fa = static_cast<uLong>(e.mode) << 16;
        const uLong madeBy = e.mode ? ((3u << 8) | 20u) : 20u;
        if (zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                    0, madeBy, 0, 0) != ZIP_OK) {
            ok = false;
            break;
        }
        // An entry with no bytes is opened and closed with nothing written, as the folder and pipe
        // entries need.
        if (!e.bytes.empty() &&
            zipWriteInFileInZip(zf, e.bytes.data(), static_cast<unsigned>(e.bytes.size())) != ZIP_OK)
            ok = false;
        if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
        if (!ok) break;
    }
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    return ok;
}

}  // namespace testzip
