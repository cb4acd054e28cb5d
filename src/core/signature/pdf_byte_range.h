#pragma once
// The raw-byte side of a PDF signature: where its /ByteRange points, whether
// the gap it leaves is exactly the /Contents hex string of its dictionary,
// and the few texts the verdict shows (the signing date, the revision).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/signature_report.h"

namespace xh::sig {

struct ByteRangeCheck {
    bool ok = false;
    SignatureStatus status = SignatureStatus::Invalid;  // when not ok
    std::string reason;                                 // when not ok
    std::size_t gapBegin = 0;   // the '<' of /Contents
    std::size_t gapEnd = 0;     // just after its '>'
    std::size_t signedEnd = 0;  // the end of the second range
    std::string contents;       // the hex string's bytes, decoded
};

// `range`: the four numbers of /ByteRange (nothing when it is not four
// non-negative integers). `objectBegin`: where the object holding the
// signature dictionary starts in the file (nothing when it is not stored
// in the file as text, e.g. inside an object stream).
ByteRangeCheck checkByteRange(std::string_view file, const std::optional<std::vector<std::int64_t>>& range,
                              std::optional<std::size_t> objectBegin);

// The bytes the two ranges cover, one after the other.
std::string signedBytes(std::string_view file, const ByteRangeCheck& range);

// A PDF date "D:20190508101112+08'00'" as "2019-05-08 10:11:12" in UTC+8
// (kept as written when it gives no zone); "" when it is no date.
std::string pdfDateText(std::string_view date);

// Whether the bytes after the signed ranges hold anything but line ends,
// spaces and zero bytes.
bool hasAppendedUpdate(std::string_view file, std::size_t signedEnd);

// Which save of the file ends at `end`: the count of "%%EOF" markers up to there.
int revisionNumber(std::string_view file, std::size_t end);

}  // namespace xh::sig
