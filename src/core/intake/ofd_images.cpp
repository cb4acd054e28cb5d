#include <zip.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/file_types.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "intake/invoice_files.h"

namespace xh {
namespace {

// The composer refuses images larger than this, so an entry claiming more is
// either hostile or useless; skipping it keeps a crafted archive from
// exhausting memory.
constexpr zip_uint64_t kMaxEntrySize = 512ull * 1024 * 1024;

// Extension of an entry name as written: from the last "." after the last separator.
std::string entryExtension(const std::string& name) {
    auto slash = name.find_last_of("/\\");
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return name.substr(dot);
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::optional<std::string> readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t declaredSize) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) return std::nullopt;
    std::string data;
    data.reserve(static_cast<std::size_t>(declaredSize));
    char buffer[1 << 16];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > kMaxEntrySize) return std::nullopt;
    }
    return data;
}

}  // namespace

Result<std::vector<InvoiceFileData>> extractOfdImages(const std::string& path) {
    // The archive is opened by name, which would wait forever on a named pipe.
    if (auto readable = checkInvoiceFile(path); !readable) return wrapError("无法解压OFD文件", readable.error());
    int errorCode = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &errorCode));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        return wrapError("无法解压OFD文件", cause);
    }

    std::string baseName = fromPath(toPath(path).filename());
    std::string stem = baseName;
    if (auto ext = extensionOf(baseName); !ext.empty()) stem = baseName.substr(0, baseName.size() - ext.size());

    std::vector<InvoiceFileData> records;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
        std::string name = stat.name;
        if (!isImageType(fileTypeOf(name))) continue;
        zip_uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        if (declared > kMaxEntrySize) continue;
        auto bytes = readEntry(archive.get(), index, declared);
        if (!bytes) continue;
        std::string ext = entryExtension(name);
        InvoiceFileData record;
        record.name = stem + "_p" + std::to_string(records.size()) + ext;
        record.mimeType = mimeTypeForExtension(ext);
        record.content = base64Encode(*bytes);
        record.bytes = std::move(*bytes);
        records.push_back(std::move(record));
    }
    if (records.empty()) return Error{"OFD文件中未找到可渲染的页面图像"};
    return records;
}

}  // namespace xh
