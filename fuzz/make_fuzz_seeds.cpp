// Writes the seed corpora of the fuzz targets into <folder>/<target>/, all
// made by the project's own fixture builders: small, well-formed inputs that
// reach deep into each reader, for the fuzzer to mutate.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "isolation/protocol.h"
#include "support/jbig2_encoder.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/pdf_signer.h"
#include "support/qr_symbol.h"
#include "support/ses_builder.h"

namespace fs = std::filesystem;
using namespace xh;
using namespace xh::test;

namespace {

fs::path root;
int written = 0;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++written;
}

const char* const kInvoiceText = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";

std::string message(const Json& header, const std::vector<std::string_view>& payloads = {}) {
    std::string out;
    isolation::sendMessage(
        [&](std::string_view bytes) {
            out.append(bytes);
            return platform::Transfer::Done;
        },
        header, payloads);
    return out;
}

std::string message(const isolation::Message& m) {
    std::string out;
    isolation::sendMessage(
        [&](std::string_view bytes) {
            out.append(bytes);
            return platform::Transfer::Done;
        },
        m);
    return out;
}

// Signed invoices in each format, one signed twice, one updated after signing.
void signatureSeeds() {
    const std::string invoice = PdfBuilder().page(595, 420, "No 12345678 Total 100.50").bytes();
    const TestSigner rsa = makeSigner(KeyKind::Rsa, "RSA");
    const TestSigner sm2 = makeSigner(KeyKind::Sm2, "SM2");
    // Small reserved strings keep the seeds short.
    PdfSignOptions options;
    options.reserved = 2048;
    const SignedPdf once = signPdf(invoice, rsa, options);
    seed("pdf_signatures", "pkcs7_rsa", once.bytes);
    PdfSignOptions sm3 = options;
    sm3.digest = "SM3";
    seed("pdf_signatures", "pkcs7_sm2", signPdf(invoice, sm2, sm3).bytes);
    seed("pdf_signatures", "twice", signPdf(once.bytes, sm2, sm3).bytes);
    PdfSignOptions x509 = options;
    x509.subFilter = "adbe.x509.rsa_sha1";
    x509.digest = "SHA1";
    seed("pdf_signatures", "x509_rsa_sha1", signPdf(invoice, rsa, x509).bytes);
    PdfSignOptions sha1 = options;
    sha1.subFilter = "adbe.pkcs7.sha1";
    seed("pdf_signatures", "pkcs7_sha1", signPdf(invoice, rsa, sha1).bytes);
    const PdfLayout layout = pdfLayout(once.bytes);
    seed("pdf_signatures", "redrawn",
         appendUpdate(once.bytes, {{layout.firstPageContents, streamBody("", "BT /F1 10 Tf 40 380 Td (900.50) Tj ET")}}));
}

void qrSeeds() {
    seed("qr_text", "full", kInvoiceText);
    seed("qr_text", "six_fields", "01,32,,24112000000048542163,1234.00,20240528");
    seed("qr_text", "dashed_date", " 01,04,033002100611,02567891,-8.5e2,2025-01-02,,\r\n");
    seed("qr_text", "too_few", "01,10,1,2");
}

void pdfSeeds() {
    const QImage qr = makeQRImage(kInvoiceText, 2, 2);
    const QImage small = qr.scaled(60, 60);
    seed("pdf_images", "flate_rgb", PdfBuilder().page().image(flateRgbImage(small)).bytes());
    seed("pdf_images", "jpeg_form", PdfBuilder().page().image(jpegImage(small), Placement::Form).bytes());
    auto grey = [&](int bits, std::string filter, std::string data) {
        return PdfImage{small.width(), small.height(),
                        "/ColorSpace /DeviceGray /BitsPerComponent " + std::to_string(bits), std::move(data),
                        std::move(filter)};
    };
    seed("pdf_images", "hex_grey",
         PdfBuilder().page().image(grey(8, "/ASCIIHexDecode", asciiHexEncode(greySamples(small))), Placement::Inherited).bytes());
    seed("pdf_images", "a85_grey4", PdfBuilder().page().image(grey(4, "/ASCII85Decode", ascii85Encode(greySamples(small, 4)))).bytes());
    seed("pdf_images", "rle_lzw",
         PdfBuilder()
             .page()
             .image(grey(8, "/RunLengthDecode", runLengthEncode(greySamples(small))))
             .page()
             .image(grey(8, "/LZWDecode", lzwEncode(greySamples(small))))
             .bytes());
    PdfImage mono{small.width(), small.height(), "/ImageMask true", darkBits(small), ""};
    PdfImage cmyk{small.width(), small.height(), "/ColorSpace /DeviceCMYK /BitsPerComponent 8", flateEncode(cmykSamples(small)),
                  "/FlateDecode"};
    PdfImage masked = flateRgbImage(small);
    masked.softMask = greySamples(small);
    PdfImage icc = flateRgbImage(small);
    icc.iccComponents = 3;
    seed("pdf_images", "mask_cmyk_icc", PdfBuilder().page().image(mono).image(cmyk).image(masked).image(icc).bytes());
}

// The text layer reader: pages of text in each font kind it reads, and
// content streams and a CMap on their own (the target reads its input as
// each of these).
void pdfTextSeeds() {
    seed("pdf_text", "invoice_text",
         PdfBuilder()
             .page(595, 420)
             .text(30, 400, 9, "名称：北京甲乙科技有限公司")
             .text(30, 380, 9, "合计 ¥8.85 ¥1.15", TextFont::Ucs2CMap)
             .text(30, 360, 9, "价税合计（大写）壹拾圆整 （小写）¥10.00", TextFont::GbkCMap)
             .content("q 2 0 0 2 0 0 cm BT /F2 5 Tf 1 0 0 1 0 0 Tm 12 TL T* [<0001> -1000 <0002>] TJ ET Q")
             .bytes());
    seed("pdf_text", "content",
         "q 1 0 0 1 5 5 cm BT /F1 9 Tf(a\\(b\\)\\101)Tj[(x)-120<0041 4>]TJ 3 TL T* (y) ' 1 2 (z) \" ET Q\n"
         "/Span <</ActualText (t)>> BDC EMC /Fm1 Do BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI % note\n0 0 10 10 re f\n");
    seed("pdf_text", "cmap",
         "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <4E2D> endbfchar\n"
         "2 beginbfrange <42> <43> [<6587> (\\000A)] <44> <45> <0031> endbfrange\n");
}

void ofdSeeds() {
    const fs::path dir = root / "ofd";
    fs::create_directories(dir);
    OfdBuilder()
        .image("50", "qr.png", encodeImage(makeQRImage(kInvoiceText, 2, 1), "PNG"))
        .page(layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")))
        .write((dir / "qr_image").string());
    OfdBuilder()
        .font("3", "宋体", "宋体")
        .customData("发票号码", "12345678")
        .templatePage("7", layer(pathObject("11", "0 0 210 140", "M 5 5 L 205 5 L 205 135 Z", "Stroke=\"true\"")))
        .page(layer(textObject("12", "10 10 100 10", "3", 3.5, textCode(0, 3, "电子发票（普通发票）", "g 3 3.5"),
                               {}, rgb("FillColor", 128, 0, 0))),
              {}, "7")
        .annotations(0, "<ofd:Annot Type=\"Stamp\"><ofd:Appearance Boundary=\"0 0 20 20\">" +
                            pathObject("13", "0 0 20 20", "M 0 0 L 20 20") + "</ofd:Appearance></ofd:Annot>")
        .signature(0, "150 10 40 40", "not a seal")
        .write((dir / "text_template_seal").string());
    OfdBuilder().page(layer("")).page(layer(""), "0 0 100 100").write((dir / "two_pages").string());
    written += 3;
}

// The first byte picks the reader (by its remainder of 3): 0 JBIG2, 1 seals,
// 2 invoice data files.
void ofdPartSeeds() {
    const Bitmap bitmap = bitmapFromImage(makeQRImage(kInvoiceText, 1, 1));
    seed("ofd_parts", "jbig2_sequential", std::string(1, '\0') + encodeJbig2File(bitmap));
    seed("ofd_parts", "jbig2_random_access",
         std::string(1, '\0') + encodeJbig2File(bitmap, Jbig2Organisation::RandomAccess));
    const std::string png = encodeImage(makeQRImage("seal", 1, 1), "PNG");
    seed("ofd_parts", "ses_v1_signature", "\x01" + buildSesSignature(SesVersion::V1, {"png", png}));
    seed("ofd_parts", "ses_v4_seal", "\x01" + buildSeal(SesVersion::V4, {"png", png}));
    seed("ofd_parts", "xbrl_railway",
         "\x02" + xbrlInstance("rai", xbrlFact("rai", "ElectronicInvoiceRailwayETicketNumber", "25119110000000000001") +
                                          xbrlFact("rai", "DateOfIssue", "2025-03-06") +
                                          xbrlFact("rai", "Fare", "8.00", true) + xbrlFact("rai", "TrainNumber", "D301")));
    seed("ofd_parts", "xbrl_air",
         "\x02" + xbrlInstance("atr", xbrlFact("atr", "ElectronicInvoiceAirTransportReceiptNumber", "25449000000000000002") +
                                          xbrlTuple("atr", "DetailInformationOfAirTicketTuple",
                                                    xbrlFact("atr", "Flight", "MU5101")) +
                                          xbrlFact("atr", "TotalAmount", "1250.00", true)));
    seed("ofd_parts", "einvoice",
         "\x02<EInvoice><Header><EIid>25442000000000000777</EIid></Header><TotalAmWithoutTax>1.00</TotalAmWithoutTax>"
         "<IssueTime>2025-06-01</IssueTime></EInvoice>");
}

void protocolSeeds() {
    seed("worker_protocol", "hello", message(isolation::helloHeader()));
    seed("worker_protocol", "recognize", message(isolation::recognizeRequest("/tmp/a.pdf")) +
                                             message(isolation::recognizeReply(*parseInvoiceQRText(kInvoiceText))));
    seed("worker_protocol", "render", message(isolation::renderOfdRequest("/tmp/a.ofd")) +
                                          message(isolation::renderOfdReply(
                                              OfdInvoice{"%PDF-1.7 ...", *parseInvoiceQRText(kInvoiceText)})) +
                                          message(isolation::renderOfdReply(Result<OfdInvoice>(Error{"OFD文件中没有页面"}))));
    seed("worker_protocol", "compose_reply",
         message(isolation::composeReply(std::string("发票.pdf"))) + message(isolation::outOfMemoryReply()));
    seed("worker_protocol", "preview", message(isolation::previewRequest({1, 120, 80}), {"%PDF-1.7 ..."}) +
                                           message(isolation::previewReply(std::string("\xff\xd8\xff"))) +
                                           message(isolation::previewReply(Result<std::string>(Error{"无法打开PDF文件"}))));
    seed("worker_protocol", "payloads", message(Json{{"kind", "compose"}, {"fileIds", Json::array({"a", "b"})}}, {"abc", "defg"}));
}

void operationSeeds() {
    seed("operations", "version", "GetAppVersion\n[]");
    seed("operations", "parse", "ParseInvoiceMeta\n[[\"id-1\",\"id-2\"]]");
    seed("operations", "generate", "GeneratePdfFile\n[{\"fileIds\":[\"a\"],\"layout\":\"2x1\",\"copies\":2}]");
    seed("operations", "clear", "ClearFileCache\n[]");
    seed("operations", "previews", "RenderPagePreviews\n[[{\"id\":\"a\",\"page\":1,\"width\":120,\"height\":80}]]");
    seed("operations", "guide", "IsQueueDragGuideDone\n[]");
    seed("operations", "unknown", "NoSuchOperation\n[1,\"2\",{\"3\":null}]");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "用法: make_fuzz_seeds <目录>\n";
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    root = argv[1];
    qrSeeds();
    pdfSeeds();
    pdfTextSeeds();
    signatureSeeds();
    ofdSeeds();
    ofdPartSeeds();
    protocolSeeds();
    operationSeeds();
    std::cout << written << " seeds in " << root.string() << "\n";
    return 0;
}
