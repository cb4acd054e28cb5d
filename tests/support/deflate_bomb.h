#pragma once
// Deflate data that inflates to far more than it takes: runs of zero bytes,
// made in milliseconds by repeating one compressed block instead of
// compressing gigabytes, and ZIP archives whose entries are such runs.
#include <cstdint>
#include <string>
#include <vector>

namespace xh::test {

// The zero run is built from blocks of this many bytes; sizes round up to it.
inline constexpr std::uint64_t kZeroBlockBytes = 1024 * 1024;

// Raw deflate (no header) of `size` zero bytes, and its zlib-wrapped form
// (as a PDF /FlateDecode stream holds it).
std::string rawDeflateZeros(std::uint64_t size);
std::string zlibZeros(std::uint64_t size);
std::uint32_t crc32OfZeros(std::uint64_t size);

// One ZIP entry: either stored bytes, or `zeros` zero bytes deflated that the
// headers declare as `declaredSize` (the true size unless set).
struct ZipEntry {
    std::string name;
    std::string bytes;
    std::uint64_t zeros = 0;
    std::uint64_t declaredSize = UINT64_MAX;
};
ZipEntry storedEntry(std::string name, std::string bytes);
ZipEntry zeroBombEntry(std::string name, std::uint64_t zeros, std::uint64_t declaredSize = UINT64_MAX);

// Writes the archive byte by byte (no ZIP64: every size stays under 4 GiB).
void writeRawZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace xh::test
