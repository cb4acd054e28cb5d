#include "support/deflate_bomb.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace xh::test {
namespace {

// Deflate of one block of zeros ending on a byte boundary with no reference
// to earlier data (a full flush), so copies of it can follow one another.
const std::string& zeroBlock() {
    static const std::string block = [] {
        std::string zeros(kZeroBlockBytes, '\0');
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
        std::string out(deflateBound(&z, zeros.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    }();
    return block;
}

std::uint64_t blocksFor(std::uint64_t size) { return (size + kZeroBlockBytes - 1) / kZeroBlockBytes; }

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

}  // namespace

std::string rawDeflateZeros(std::uint64_t size) {
    std::string out;
    const std::string& block = zeroBlock();
    const std::uint64_t blocks = blocksFor(size);
    out.reserve(block.size() * blocks + 8);
    for (std::uint64_t i = 0; i < blocks; ++i) out += block;
    out += std::string("\x03\x00", 2);  // an empty final block with fixed codes
    return out;
}

std::string zlibZeros(std::uint64_t size) {
    std::string out("\x78\xda", 2);
    out += rawDeflateZeros(size);
    // Adler-32 of n zeros: a = 1, b = n mod 65521.
    std::uint64_t n = blocksFor(size) * kZeroBlockBytes;
    std::uint32_t adler = (static_cast<std::uint32_t>(n % 65521) << 16) | 1;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xff);
    return out;
}

std::uint32_t crc32OfZeros(std::uint64_t size) {
    static const std::string zeros(kZeroBlockBytes, '\0');
    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t i = 0, blocks = blocksFor(size); i < blocks; ++i) {
        crc = crc32_combine(crc, one, static_cast<z_off_t>(kZeroBlockBytes));
    }
    return static_cast<std::uint32_t>(crc);
}

ZipEntry storedEntry(std::string name, std::string bytes) { return {std::move(name), std::move(bytes), 0, UINT64_MAX}; }

ZipEntry zeroBombEntry(std::string name, std::uint64_t zeros, std::uint64_t declaredSize) {
    return {std::move(name), {}, blocksFor(zeros) * kZeroBlockBytes, declaredSize};
}

void writeRawZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::string out, directory;
    for (const auto& entry : entries) {
        const bool bomb = entry.zeros > 0;
        const std::string data = bomb ? rawDeflateZeros(entry.zeros) : entry.bytes;
        const std::uint64_t size = bomb ? entry.zeros : entry.bytes.size();
        const std::uint64_t declared = entry.declaredSize == UINT64_MAX ? size : entry.declaredSize;
        const std::uint32_t crc =
            bomb ? crc32OfZeros(entry.zeros)
                 : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                    static_cast<uInt>(data.size())));
        if (declared > 0xfffffffeull || data.size() > 0xfffffffeull) throw std::runtime_error("entry too large");
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        auto common = [&](std::string& h) {
            put16(h, 20);                 // version needed
            put16(h, 0x0800);             // UTF-8 names
            put16(h, bomb ? 8 : 0);       // deflate or stored
            put16(h, 0);                  // time
            put16(h, 0x21);               // date: 1980-01-01
            put32(h, crc);
            put32(h, static_cast<std::uint32_t>(data.size()));
            put32(h, static_cast<std::uint32_t>(declared));
            put16(h, static_cast<std::uint32_t>(entry.name.size()));
            put16(h, 0);                  // extra field
        };
        put32(out, 0x04034b50);
        common(out);
        out += entry.name;
        out += data;

        put32(directory, 0x02014b50);
        put16(directory, 20);             // made by
        common(directory);
        put16(directory, 0);              // comment
        put16(directory, 0);              // disk
        put16(directory, 0);              // internal attributes
        put32(directory, 0);              // external attributes
        put32(directory, offset);
        directory += entry.name;
    }
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace xh::test
