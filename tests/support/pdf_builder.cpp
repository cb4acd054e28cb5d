#include "support/pdf_builder.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QString>
#include <QStringEncoder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "support/qr_symbol.h"

namespace xh::test {
namespace {

QPDFObjectHandle newImageStream(QPDF& pdf, const PdfImage& image) {
    auto stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(image.data,
                             image.filter.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(image.filter),
                             QPDFObjectHandle::newNull());
    auto dict = stream.getDict();
    if (!image.dict.empty()) {
        auto extra = QPDFObjectHandle::parse(&pdf, "<< " + image.dict + " >>");
        for (auto& [key, value] : extra.getDictAsMap()) dict.replaceKey(key, value);
    }
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    if (!image.softMask.empty()) {
        PdfImage mask{image.width, image.height, "/ColorSpace /DeviceGray /BitsPerComponent 8", image.softMask, "", "", 0};
        dict.replaceKey("/SMask", newImageStream(pdf, mask));
    }
    if (image.iccComponents > 0) {
        // The profile's bytes are never read; only its component count matters.
        auto profile = QPDFObjectHandle::newStream(&pdf, "not a real profile");
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(image.iccComponents));
        auto space = QPDFObjectHandle::newArray();
        space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
        space.appendItem(profile);
        dict.replaceKey("/ColorSpace", space);
    }
    return stream;
}

std::string escapeText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

PdfBuilder& PdfBuilder::page(double width, double height, const std::string& text) {
    pages_.push_back(Page{width, height, text, {}, {}});
    return *this;
}

PdfBuilder& PdfBuilder::content(const std::string& operators) {
    if (pages_.empty()) page();
    pages_.back().content += operators + "\n";
    return *this;
}

PdfBuilder& PdfBuilder::text(double x, double y, double size, const std::string& utf8, TextFont font) {
    if (pages_.empty()) page();
    std::ostringstream at;
    const char* name = font == TextFont::ToUnicode ? "/F2" : font == TextFont::Ucs2CMap ? "/F3" : "/F4";
    at << name << " " << size << " Tf 1 0 0 1 " << x << " " << y << " Tm";
    pages_.back().lines.push_back({at.str(), QString::fromStdString(utf8).toStdU32String(), font});
    return *this;
}

PdfBuilder& PdfBuilder::rotate(int degrees, bool inherited) {
    if (pages_.empty()) page();
    (inherited ? inheritedRotate_ : pages_.back().rotate) = degrees;
    return *this;
}

PdfBuilder& PdfBuilder::turn(int quarterTurns, double sheetWidth, double sheetHeight) {
    if (pages_.empty()) page();
    Page& p = pages_.back();
    static const int turns[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    const int* m = turns[((quarterTurns % 4) + 4) % 4];
    // The page's centre goes to the sheet's.
    const double cx = p.width / 2, cy = p.height / 2;
    std::ostringstream cm;
    cm << m[0] << " " << m[1] << " " << m[2] << " " << m[3] << " " << sheetWidth / 2 - (m[0] * cx + m[2] * cy) << " "
       << sheetHeight / 2 - (m[1] * cx + m[3] * cy) << " cm";
    p.turn = cm.str();
    p.width = sheetWidth;
    p.height = sheetHeight;
    return *this;
}

PdfBuilder& PdfBuilder::image(PdfImage image, Placement where, double side) {
    if (pages_.empty()) page();
    pages_.back().images.emplace_back(std::move(image), where);
    pages_.back().sides.push_back(side);
    return *this;
}

std::string PdfBuilder::bytes() const {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QPDFObjectHandle inherited = QPDFObjectHandle::newDictionary();
    // One CID font for every text line of the document: glyph i + 1 is the
    // i-th distinct character, and the ToUnicode map says so.
    std::vector<char32_t> glyphs;
    auto glyphOf = [&](char32_t c) {
        auto it = std::find(glyphs.begin(), glyphs.end(), c);
        if (it == glyphs.end()) it = glyphs.insert(glyphs.end(), c);
        return static_cast<unsigned>(it - glyphs.begin()) + 1;
    };
    std::vector<std::string> encodedLines;
    for (const auto& page : pages_) {
        for (const auto& line : page.lines) {
            std::string hex;
            char buf[8];
            if (line.font == TextFont::ToUnicode) {
                for (char32_t c : line.text) {
                    std::snprintf(buf, sizeof buf, "%04X", glyphOf(c));
                    hex += buf;
                }
            } else if (line.font == TextFont::Ucs2CMap) {
                for (QChar u : QString::fromStdU32String(line.text)) {
                    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(u.unicode()));
                    hex += buf;
                }
            } else {
                QStringEncoder gbk("GBK");
                QByteArray bytes = gbk.encode(QString::fromStdU32String(line.text));
                for (char b : bytes) {
                    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(b));
                    hex += buf;
                }
            }
            encodedLines.push_back("BT " + line.at + " <" + hex + "> Tj ET\n");
        }
    }
    QPDFObjectHandle cidFont;
    if (!glyphs.empty()) {
        std::ostringstream cmap;
        cmap << "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
        for (std::size_t i = 0; i < glyphs.size(); i += 100) {
            std::size_t n = std::min<std::size_t>(100, glyphs.size() - i);
            cmap << n << " beginbfchar\n";
            for (std::size_t j = i; j < i + n; ++j) {
                char buf[64];
                char16_t units[2];
                char32_t c = glyphs[j];
                if (c < 0x10000) {
                    std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", static_cast<unsigned>(j + 1), static_cast<unsigned>(c));
                } else {
                    units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                    units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                    std::snprintf(buf, sizeof buf, "<%04X> <%04X%04X>\n", static_cast<unsigned>(j + 1),
                                  static_cast<unsigned>(units[0]), static_cast<unsigned>(units[1]));
                }
                cmap << buf;
            }
            cmap << "endbfchar\n";
        }
        cmap << "endcmap CMapName currentdict /CMap defineresource pop end end\n";
        auto descendant = QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun /CIDToGIDMap /Identity /DW 1000"
            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
            " /FontDescriptor << /Type /FontDescriptor /FontName /SimSun /Flags 4 /FontBBox [0 -140 1000 880]"
            " /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> >>");
        cidFont = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H >>");
        cidFont.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pdf.makeIndirectObject(descendant)}));
        cidFont.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, cmap.str()));
        cidFont = pdf.makeIndirectObject(cidFont);
    }
    std::size_t nextLine = 0;
    for (const auto& page : pages_) {
        auto xobjects = QPDFObjectHandle::newDictionary();
        std::ostringstream content;
        if (!page.text.empty()) content << "BT /F1 10 Tf 40 " << page.height - 40 << " Td (" << escapeText(page.text) << ") Tj ET\n";
        bool inherits = false;
        for (std::size_t i = 0; i < page.images.size(); ++i) {
            const auto& [image, where] = page.images[i];
            std::string name = "/Im" + std::to_string(i);
            auto stream = newImageStream(pdf, image);
            double x = 40 + 110.0 * i, y = 40, side = page.sides[i];
            content << "q " << side << " 0 0 " << side << " " << x << " " << y << " cm " << name << " Do Q\n";
            if (where == Placement::Form) {
                auto form = QPDFObjectHandle::newStream(&pdf, "/Im0 Do\n");
                auto formDict = form.getDict();
                formDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                formDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
                formDict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
                formDict.replaceKey("/Resources", QPDFObjectHandle::parse("<< /XObject << >> >>"));
                formDict.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", stream);
                xobjects.replaceKey(name, form);
            } else if (where == Placement::Inherited) {
                inherits = true;
                inherited.replaceKey(name, stream);
            } else {
                xobjects.replaceKey(name, stream);
            }
        }
        if (!page.turn.empty()) content << "q " << page.turn << "\n";
        content << page.content;
        for (std::size_t i = 0; i < page.lines.size(); ++i) content << encodedLines[nextLine++];
        if (!page.turn.empty()) content << "Q\n";
        auto pageDict = QPDFObjectHandle::parse("<< /Type /Page >>");
        pageDict.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, page.width, page.height)));
        pageDict.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content.str()));
        if (page.rotate != 0) pageDict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(page.rotate));
        if (!inherits) {
            auto resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
            resources.getKey("/Font").replaceKey("/F1", font);
            if (cidFont.isInitialized()) resources.getKey("/Font").replaceKey("/F2", cidFont);
            // Fonts without a map, named by a CMap a reader must know itself.
            for (const auto& [key, cmap] : {std::pair{"/F3", "/UniGB-UCS2-H"}, std::pair{"/F4", "/GBK-EUC-H"}}) {
                auto predefined = QPDFObjectHandle::parse(
                    std::string("<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding ") + cmap +
                    " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /DW 1000"
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >>"
                    " /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6"
                    " /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880"
                    " /StemV 93 >> >>] >>");
                resources.getKey("/Font").replaceKey(key, predefined);
            }
            resources.replaceKey("/XObject", xobjects);
            pageDict.replaceKey("/Resources", resources);
        }
        pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageDict)), false);
    }
    // Set after the pages are added: adding a page pushes inherited entries down.
    if (inheritedRotate_ != 0) pdf.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(inheritedRotate_));
    if (inherited.getKeys().size() > 0) {
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", inherited);
        pdf.getRoot().getKey("/Pages").replaceKey("/Resources", resources);
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setStaticID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string inlineImageOperators(int width, int height, const std::string& dict, const std::string& data, double x,
                                 double y, double side) {
    std::ostringstream out;
    out << "q " << side << " 0 0 " << side << " " << x << " " << y << " cm BI /W " << width << " /H " << height << " "
        << dict << " ID " << data << "\nEI Q";
    return out.str();
}

std::string vectorQROperators(const std::string& text, VectorQR style, double x, double y, double module,
                              int quarterTurns) {
    // One pixel a module, no quiet zone: the module grid itself.
    QImage grid = makeQRImage(text, 1, 0);
    const int n = grid.width();
    const double side = (n + 4) * module;
    std::ostringstream out;
    out << "q ";
    // Turn about the symbol's centre: move there, turn, move back.
    const double cx = x + side / 2, cy = y - side / 2;
    static const int turns[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    const int* m = turns[((quarterTurns % 4) + 4) % 4];
    out << m[0] << " " << m[1] << " " << m[2] << " " << m[3] << " " << cx - (m[0] * cx + m[2] * cy) << " "
        << cy - (m[1] * cx + m[3] * cy) << " cm\n";
    out << "1 g " << x << " " << y - side << " " << side << " " << side << " re f 0 g\n";
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            if (qGray(grid.pixel(col, row)) >= 128) continue;
            out << x + (col + 2) * module << " " << y - (row + 3) * module << " " << module << " " << module << " re";
            out << (style == VectorQR::Rects ? " f\n" : "\n");
        }
    }
    if (style == VectorQR::OnePath) out << "f\n";
    out << "Q";
    return out.str();
}

}  // namespace xh::test
