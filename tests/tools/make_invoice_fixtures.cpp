// Writes generated invoice files for the end-to-end tests and benchmarks of the page: PDFs with
// a QR image, PDFs whose fields are only in the text layer, images with and without a QR code,
// and one-page OFD invoices. Nothing here comes from a real invoice.
//
// Usage: make_invoice_fixtures <manifest.json> <output folder>
//
// The manifest is {"files": [...]}, each entry with "name" and "kind":
//   "pdf"      a QR image page; "qr" text, optional "pages" (count), "width", "height" (points),
//              "seal" (a seal image listed before the QR image), "fillerBytes" (an extra
//              incompressible image after the QR image, to give the file a realistic size),
//              "lines" (text on the first page, read by the text layer's readers), "signed" (a
//              signature field over the whole file, RSA with a certificate made now for 测试开票单位),
//              "tamper" (with "signed": the first page's content replaced by an update after signing)
//   "text-pdf" no images; "lines" of text (Chinese allowed) in a CJK font with a predefined
//              CMap, so the page needs its packed character maps to read them
//   "png"/"jpg" an image: the QR symbol of "qr", or a seal picture when "qr" is absent
//   "ofd"      a one-page OFD document (210 x 140 mm): a frame, optional "lines" of text in 宋体,
//              and "images": [{"entry": file name in Doc_0/Res, "qr": optional}] placed side by
//              side along the top, and "attachments": [{"name": "rai_issuer_1.xml", "taxonomy":
//              "rai", "facts": {"Fare": "553.00", ...}}], e-voucher XBRL instances attached as the
//              invoice platforms attach them (a value with a decimal point is an amount)
#include <QCoreApplication>
#include <QImage>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "base/json.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/pdf_signer.h"
#include "support/qr_symbol.h"
#include "support/zip_builder.h"

namespace {

using xh::Json;
namespace fs = std::filesystem;
using namespace xh::test;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

QImage pictureFor(const Json& entry) {
    if (entry.contains("qr")) return makeQRImage(entry["qr"].get<std::string>(), 3, 4);
    return makeSealImage(160);
}

// Random grey samples do not compress, so the image adds about its own size to the file.
PdfImage fillerImage(std::size_t bytes, unsigned seed) {
    int width = 256;
    int height = static_cast<int>((bytes + width - 1) / width);
    std::mt19937 random(seed);
    std::string samples(static_cast<std::size_t>(width) * height, '\0');
    for (auto& c : samples) c = static_cast<char>(random() & 0xff);
    PdfImage image;
    image.width = width;
    image.height = height;
    image.dict = "/ColorSpace /DeviceGray /BitsPerComponent 8";
    image.data = flateEncode(samples);
    image.filter = "/FlateDecode";
    return image;
}

std::string qrPdf(const Json& entry, unsigned seed) {
    double width = entry.value("width", 680.0);
    double height = entry.value("height", 396.0);
    int pages = entry.value("pages", 1);
    PdfBuilder builder;
    for (int i = 0; i < pages; ++i) {
        builder.page(width, height, "Generated test invoice");
        if (i > 0) continue;
        if (entry.value("seal", false)) builder.image(jpegImage(makeSealImage(120)), Placement::Page, 90);
        builder.image(flateRgbImage(makeQRImage(entry["qr"].get<std::string>(), 3, 4)), Placement::Page, 80);
        auto filler = entry.value("fillerBytes", 0);
        if (filler > 0) builder.image(fillerImage(static_cast<std::size_t>(filler), seed), Placement::Page, 10);
        double y = height - 40;
        for (const auto& line : entry.value("lines", Json::array())) {
            builder.text(120, y, 10, line.get<std::string>());
            y -= 16;
        }
    }
    return builder.bytes();
}

// UTF-8 to UTF-16BE hex, for a font with the UniGB-UCS2-H encoding (basic plane only).
std::string ucs2Hex(const std::string& utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    std::string hex;
    char buffer[5];
    for (QChar ch : text) {
        std::snprintf(buffer, sizeof buffer, "%04X", ch.unicode());
        hex += buffer;
    }
    return hex;
}

std::string textPdf(const Json& entry) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light-UniGB-UCS2-H /Encoding /UniGB-UCS2-H"
        " /DescendantFonts [ << /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /DW 1000"
        " /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6"
        " /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >> >> ] >>"));
    double width = entry.value("width", 595.0);
    double height = entry.value("height", 842.0);
    std::ostringstream content;
    double y = height - 60;
    for (const auto& line : entry["lines"]) {
        content << "BT /F1 12 Tf 40 " << y << " Td <" << ucs2Hex(line.get<std::string>()) << "> Tj ET\n";
        y -= 24;
    }
    auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content.str()));
    auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Resources", resources);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void writeOfdInvoice(const Json& entry, const fs::path& target) {
    OfdBuilder ofd;
    ofd.pageArea("0 0 210 140").font("1", "宋体", "宋体");
    std::string objects = pathObject("2", "5 5 200 130", "M 0 0 L 200 0 L 200 130 L 0 130 C",
                                     "Stroke=\"true\" LineWidth=\"0.5\"");
    int id = 10;
    double x = 10;
    for (const auto& image : entry.value("images", Json::array())) {
        auto file = fs::u8path(image.at("entry").get<std::string>()).filename().string();
        bool jpeg = file.ends_with(".jpg") || file.ends_with(".jpeg");
        std::string resource = std::to_string(id++);
        ofd.image(resource, file, encodeImage(pictureFor(image), jpeg ? "JPG" : "PNG", 92), jpeg ? "JPEG" : "PNG");
        objects += imageObject(std::to_string(id++), std::to_string(x) + " 10 25 25", "25 0 0 25 0 0", resource);
        x += 30;
    }
    double y = 45;
    for (const auto& line : entry.value("lines", Json::array())) {
        objects += textObject(std::to_string(id++), "10 " + std::to_string(y) + " 190 10", "1", 5,
                              textCode(0, 6, line.get<std::string>()));
        y += 10;
    }
    ofd.page(layer(objects));
    for (const auto& attachment : entry.value("attachments", Json::array())) {
        const std::string taxonomy = attachment.at("taxonomy").get<std::string>();
        std::string facts;
        for (const auto& [name, value] : attachment.at("facts").items()) {
            const std::string text = value.get<std::string>();
            facts += xbrlFact(taxonomy, name, text, text.find('.') != std::string::npos);
        }
        ofd.attachment(attachment.at("name").get<std::string>(), xbrlInstance(taxonomy, facts));
    }
    ofd.write(target.string());
}

// Signed as signing tools sign; a tampered file then gets an update that
// redraws its first page, as an edit saved after signing does.
std::string signedPdf(const Json& entry, std::string pdf) {
    static const TestSigner signer = makeSigner(KeyKind::Rsa, "测试开票单位");
    std::string bytes = signPdf(pdf, signer).bytes;
    if (!entry.value("tamper", false)) return bytes;
    PdfLayout layout = pdfLayout(bytes);
    if (layout.firstPageContents == 0) throw std::runtime_error("no content stream to change");
    std::string changed = layout.firstPageContentData + "\nq 1 0 0 RG 40 40 200 20 re S Q\n";
    return appendUpdate(bytes, {{layout.firstPageContents, streamBody("", changed)}});
}

void makeOne(const Json& entry, const fs::path& folder, unsigned seed) {
    const auto name = entry.at("name").get<std::string>();
    const auto kind = entry.at("kind").get<std::string>();
    const fs::path target = folder / fs::u8path(name);
    if (kind == "pdf") {
        std::string pdf = qrPdf(entry, seed);
        writeFile(target, entry.value("signed", false) ? signedPdf(entry, std::move(pdf)) : pdf);
    } else if (kind == "text-pdf") {
        writeFile(target, textPdf(entry));
    } else if (kind == "png" || kind == "jpg") {
        writeFile(target, encodeImage(pictureFor(entry), kind == "png" ? "PNG" : "JPG", 92));
    } else if (kind == "ofd") {
        writeOfdInvoice(entry, target);
    } else {
        throw std::runtime_error("unknown kind: " + kind);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_invoice_fixtures <manifest.json> <output folder>\n";
        return 2;
    }
    // Image plugins (JPEG) load only with an application object.
    QCoreApplication app(argc, argv);
    try {
        auto manifest = Json::parse(readFile(argv[1]));
        fs::path folder = fs::u8path(argv[2]);
        fs::create_directories(folder);
        unsigned seed = 1;
        for (const auto& entry : manifest.at("files")) makeOne(entry, folder, seed++);
    } catch (const std::exception& e) {
        std::cerr << "make_invoice_fixtures: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
