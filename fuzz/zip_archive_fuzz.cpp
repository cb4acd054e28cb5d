// ZIP archives a user drops: the entry list judged, the plan of rows made,
// and every accepted entry inflated into memory within the limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "intake/archive_plan.h"
#include "intake/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Tighter than the program's limits so a deflate bomb fails fast and
    // stays inside the fuzzer's memory budget; the code paths are the same.
    xh::ArchiveLimits limits;
    limits.maxEntries = 200;
    limits.maxEntryBytes = 8ull * 1024 * 1024;
    limits.maxTotalBytes = 32ull * 1024 * 1024;
    auto archive = xh::ZipArchive::openMemory(std::string(reinterpret_cast<const char*>(data), size), limits);
    if (!archive) return 0;
    (void)xh::planArchive((*archive)->entries());
    for (const auto& entry : (*archive)->entries()) {
        if (entry.role == xh::EntryRole::Invoice) (void)(*archive)->read(entry);
    }
    return 0;
}
