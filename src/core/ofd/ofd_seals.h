#pragma once
// The seals of a document's signatures, drawn over their pages: a picture,
// or a small OFD rendered in place. Shown, never verified.
#include <QPainter>
#include <QTransform>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ofd/ofd_document.h"

namespace xh::ofd {

struct RenderContext;

struct SealMark {
    Box boundary;
    std::optional<Box> clip;
    std::string signedValueEntry;
};

// The seals of every signature, by the id of the page they stand on.
std::map<std::string, std::vector<SealMark>> collectSeals(OfdDocument& doc);

// A seal's picture over the page at its boundary; an OFD seal document has
// its first page drawn there instead (one level deep).
void drawSeal(RenderContext& ctx, QPainter& painter, const QTransform& base, const SealMark& seal);

}  // namespace xh::ofd
