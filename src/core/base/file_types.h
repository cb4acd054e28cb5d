#pragma once
// The kinds of invoice file the program reads, told by the name's extension
// in any letter case. Loading, OFD image extraction and recognition all ask
// here, so they agree on what a ".JPEG" is.
#include <string>
#include <string_view>

namespace xh {

enum class FileType { Unknown, Pdf, Png, Jpeg, Ofd };

// The text from the last "." of the last path element to the end, lower-
// cased (".pdf"); empty when that element has no dot.
std::string lowerExtension(std::string_view pathOrName);

// ".pdf", ".png", ".jpg", ".jpeg" and ".ofd"; anything else is Unknown.
FileType fileTypeOf(std::string_view pathOrName);

// PNG or JPEG.
inline bool isImageType(FileType type) { return type == FileType::Png || type == FileType::Jpeg; }

// "application/pdf", "image/png", "image/jpeg"; "application/octet-stream"
// for the others (an OFD never reaches the page as itself).
const char* builtInMimeType(FileType type);

}  // namespace xh
