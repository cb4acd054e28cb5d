#pragma once
// The mark every PDF this program composes carries in its document
// information, so that the program recognises its own print files when they
// come back (a user dropping yesterday's print file with the invoices) and
// refuses them instead of printing invoices twice over.
#include <string>
#include <string_view>

namespace xh {

// The key of the document information dictionary that marks the program's output.
inline constexpr const char* kComposedMarkerKey = "/XhComposed";
// The program's name as the Producer of what it composes.
inline constexpr const char* kComposedProducer = "岫禾发票打印助手";
// What the intake answers for such a file.
inline constexpr const char* kOwnOutputRefusal = "这是本程序生成的打印文件，不是发票";

// The inside of the information dictionary: "/Producer <FEFF...> /XhComposed true".
std::string composedInfoEntries();

// True when the bytes are a PDF written by this program's composer. Only the
// end of the file is read: the composer writes the information dictionary
// right before the cross-reference table, and a file saved again by a
// viewer with an appended update still ends with a trailer naming it.
bool carriesComposedMarker(std::string_view pdf);

}  // namespace xh
