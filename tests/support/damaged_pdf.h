#pragma once
#include <string>

namespace xh::test {

// Objects 1 to 3 in an object stream that the cross-reference stream lists
// as stored inside the next object stream, and so on `depth` times; only the
// last one is really there (holding objects 1 to 3). qpdf 11.3 follows such a
// chain by recursion until the stack runs out. `xrefType` is how the
// cross-reference stream's /Type is written ("/XRef", or an escaped form
// such as "/X#52ef" that a hostile file may use).
std::string nestedObjectStreamsPdf(int depth, const std::string& xrefType = "/XRef");

}  // namespace xh::test
