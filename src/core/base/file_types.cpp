#include "base/file_types.h"

#include "base/text.h"

namespace xh {

std::string lowerExtension(std::string_view pathOrName) {
    auto dot = pathOrName.rfind('.');
    if (dot == std::string_view::npos || pathOrName.find_first_of("/\\", dot) != std::string_view::npos) return {};
    return asciiLower(pathOrName.substr(dot));
}

FileType fileTypeOf(std::string_view pathOrName) {
    std::string ext = lowerExtension(pathOrName);
    if (ext == ".pdf") return FileType::Pdf;
    if (ext == ".png") return FileType::Png;
    if (ext == ".jpg" || ext == ".jpeg") return FileType::Jpeg;
    if (ext == ".ofd") return FileType::Ofd;
    return FileType::Unknown;
}

const char* builtInMimeType(FileType type) {
    switch (type) {
        case FileType::Pdf: return "application/pdf";
        case FileType::Png: return "image/png";
        case FileType::Jpeg: return "image/jpeg";
        case FileType::Ofd:
        case FileType::Unknown: break;
    }
    return "application/octet-stream";
}

}  // namespace xh
