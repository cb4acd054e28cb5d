#pragma once
// Whether what a PDF shows changed between the revision a signature covers
// and the whole file: the incremental updates appended after signing may
// add a signature, document information or metadata; anything that alters
// a page (its content, resources, annotations, size, rotation) or the page
// tree counts as a change.
#include <string>

class QPDF;

namespace xh::sig {

struct RevisionDiff {
    enum class Kind { Same, Changed, Unknown };
    Kind kind = Kind::Same;
    std::string what;  // Changed: what changed ("第1页的页面内容"); Unknown: why it cannot be told
};

// `signedRevision` is the file cut at the end of the signed ranges, `whole`
// the file as it is; both opened over bytes that stay alive. Walks both
// documents at once, following every reference, bounded in depth and in
// the objects and bytes it compares; a stream both documents read from the
// same place in the file is not read again.
RevisionDiff compareRevisions(QPDF& signedRevision, QPDF& whole);

}  // namespace xh::sig
