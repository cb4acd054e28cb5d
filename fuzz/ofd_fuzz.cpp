// OFD invoices are ZIP packages of XML, fonts, images and seals; a package
// is opened, its document read and rendered to PDF as the program does
// before showing it. Rendering draws with Qt, hence one offscreen
// QGuiApplication for the process.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ofd/ofd_document.h"
#include "ofd/ofd_package.h"
#include "ofd/ofd_render.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Tighter than the program's limits so a deflate bomb fails fast and
    // stays inside the fuzzer's memory budget; the code paths are the same.
    xh::ofd::PackageLimits limits;
    limits.maxEntryBytes = 16ull * 1024 * 1024;
    limits.maxTotalBytes = 64ull * 1024 * 1024;
    limits.maxEntries = 2000;
    auto package = xh::ofd::OfdPackage::openMemory(std::string(reinterpret_cast<const char*>(data), size), limits);
    if (!package) return 0;
    auto document = xh::ofd::OfdDocument::load(*package);
    if (!document) return 0;
    (void)(*document)->customDatas();
    (void)(*document)->imageResources();
    (void)xh::ofd::renderDocumentToPdf(**document);
    return 0;
}
