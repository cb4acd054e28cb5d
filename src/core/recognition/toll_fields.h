#pragma once
// A toll's own fields: the plate (车牌号), the vehicle type (车辆类型) and the
// travel dates (通行日期起 / 通行日期止). A 数电 toll invoice states them in
// 备注 ("车牌号：苏A12345 通行日期起：2024-03-01 ..."); the older toll
// e-invoice prints them in its items' columns (车牌号 | 类型 | 通行日期起 |
// 通行日期止), one row a trip.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/pdf_text_runs.h"
#include "recognition/qr_text.h"

namespace xh {

// Fills the empty toll fields of `meta` from a page's text (lines, values
// apart from each other by spaces): a labelled value first, else the first
// plate and the vehicle type and two dates of the row it stands in.
void completeTollFields(std::string_view text, QRMeta& meta);

// The same from the glyphs of a PDF's text layer, read row by row.
void completeTollFields(const std::vector<PdfGlyph>& glyphs, QRMeta& meta);

// Decides whether the record is a toll (markToll) and, for one, reads its
// fields from its remark and then from the first page's glyphs, asked for
// only then; none where there is no text layer (an image).
void settleToll(QRMeta& meta, const std::function<std::vector<PdfGlyph>()>& pageGlyphs = {});

}  // namespace xh
