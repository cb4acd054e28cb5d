#pragma once
// Turning paths into invoice records: files, folders, and OFD documents rendered into PDF.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/invoice_record.h"
#include "base/json.h"
#include "base/result.h"
#include "intake/file_cache.h"

namespace xh {

class ArchiveScratch;

struct InvoiceFileData {
    std::string id;        // empty until the record is cached
    std::string name;      // base name as on disk
    std::string mimeType;  // an OFD document arrives rendered: "application/pdf"
    std::string filePath;  // where the bytes came from (the OFD itself for a rendered one). Never sent to the page.
    // The file's bytes (an OFD's rendered PDF), handed to the cache. Emptied
    // once cached; never sent with the record: the page reads them by id
    // from the cache only when it needs them.
    std::string bytes;
    // The invoice read with the file where the load already had it (an OFD's,
    // read by the worker that rendered it), pages included: recognition then
    // answers from it instead of opening the file again.
    std::optional<InvoiceRecord> record;
    // The same invoice's other formats beside it in its archive ("OFD", "XML").
    std::vector<std::string> otherFormats;
};

// {"id","name","mimeType"}, in that order, then "otherFormats" when there are any.
Json toJson(InvoiceFileData&& record);

// Text from the last "." of the base name to the end; empty without a dot.
std::string extensionOf(const std::string& baseName);
// The system's registered type first, then the built-in table.
std::string mimeTypeForExtension(const std::string& extension);

// Invoice files are read whole into memory, so only regular files (links
// followed) of at most kMaxInvoiceFileBytes are read: a named pipe would
// block the load forever and a device such as /dev/zero would fill the
// memory. The error reads like a system one: "read <path>: 不是普通文件",
// "read <path>: 文件过大 (超过 512 MB)"; a path that cannot be examined is
// left for the reading itself to report.
inline constexpr std::uint64_t kMaxInvoiceFileBytes = 512ull * 1024 * 1024;
Status checkInvoiceFile(const std::string& path);

// What an OFD file becomes: the PDF of its pages, and the invoice read from
// the same opening where the renderer read it too.
struct RenderedOfd {
    std::string pdf;
    std::optional<InvoiceRecord> record;
};
// Turns an OFD file into the PDF of its pages, or says why not. OFD files
// come from anywhere, so the program hands this to its worker processes.
using OfdRenderer = std::function<Result<RenderedOfd>(const std::string& path)>;

// The loader: records in input order, folders expanded one level in name
// order, each OFD file one record holding its rendered PDF (several OFD
// files are rendered at once). An OFD given directly that cannot be rendered
// fails the load with "OFD解析失败 (<base name>): <reason>"; inside a folder
// it is skipped. Ids are left empty.
// A ZIP archive (given or in a folder) loads like a folder of its entries,
// unpacked into `scratch` and named "<archive> › <entry>" (archive_intake.h);
// without a scratch folder an archive is refused.
Result<std::vector<InvoiceFileData>> loadInvoiceFileRecords(const std::vector<std::string>& paths,
                                                            const OfdRenderer& renderOfd,
                                                            ArchiveScratch* scratch = nullptr);

// A file the loader could not take. `position`: how many of the records
// come before it in input order.
struct LoadFailure {
    std::size_t position = 0;
    std::string name;   // base name (the path as given when it has none)
    std::string error;  // in Chinese, as the strict load would put it
};
struct LoadReport {
    std::vector<InvoiceFileData> records;
    std::vector<LoadFailure> failures;
};

// The same loading for callers that show each file's fate (the window, the command line):
// nothing fails the load as a whole. Every path given that cannot be read,
// rendered or recognised as an invoice type, and every invoice file skipped
// inside a folder, is listed with its reason; files of other types and
// subfolders inside a folder are passed over silently, as in the strict load.
LoadReport loadInvoiceFilesReportingEach(const std::vector<std::string>& paths, const OfdRenderer& renderOfd,
                                         ArchiveScratch* scratch = nullptr);

// A random version-4 UUID in lower-case text form.
std::string newFileId();

// Gives each record without an id a new one and caches its bytes.
void cacheLoadedFiles(FileCache& cache, std::vector<InvoiceFileData>& records);
// Load, cache, remember source paths and the invoices read with the files;
// the records as the page receives them. Files unpacked from archives then
// belong to their records' ids in `scratch`.
Result<std::vector<InvoiceFileData>> loadAndCacheInvoiceFiles(FileCache& cache, PathMap& sourcePaths,
                                                              RecordCache& readRecords,
                                                              const std::vector<std::string>& paths,
                                                              const OfdRenderer& renderOfd,
                                                              ArchiveScratch* scratch = nullptr);
// The same, each file that cannot be loaded listed instead of failing the
// load: what a drop, a folder or "open with" gives the queue, and what the
// command line recognises.
LoadReport loadAndCacheReportingEach(FileCache& cache, PathMap& sourcePaths, RecordCache& readRecords,
                                     const std::vector<std::string>& paths, const OfdRenderer& renderOfd,
                                     ArchiveScratch* scratch = nullptr);

}  // namespace xh
