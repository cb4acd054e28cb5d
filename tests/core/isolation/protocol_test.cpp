// The framing between the program and its workers: what goes in comes out
// byte for byte, and a damaged or lying message is refused without the
// reader allocating what it claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "isolation/protocol.h"

namespace xh::isolation {
namespace {

using platform::Transfer;

// A channel over a string: what was written, read back.
struct Pipe {
    std::string bytes;
    std::size_t at = 0;
    std::size_t largestRead = 0;

    WriteBytes writer() {
        return [this](std::string_view b) {
            bytes.append(b);
            return Transfer::Done;
        };
    }
    ReadBytes reader() {
        return [this](char* out, std::size_t size) {
            largestRead = std::max(largestRead, size);
            if (bytes.size() - at < size) return Transfer::Closed;
            std::memcpy(out, bytes.data() + at, size);
            at += size;
            return Transfer::Done;
        };
    }
};

std::string lengthPrefix(std::uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>(n >> 24)};
}

std::string frame(const Json& header) {
    auto cbor = Json::to_cbor(header);
    return lengthPrefix(static_cast<std::uint32_t>(cbor.size())) + std::string(cbor.begin(), cbor.end());
}

TEST(WorkerProtocol, MessagesArriveByteForByte) {
    Pipe pipe;
    // A path that is not UTF-8 (a file named in another code page) and binary payloads.
    std::string path = "/发票/\xff\xfe\x80.pdf";
    std::string binary("\0\x01%PDF\xff", 7);
    ASSERT_EQ(sendMessage(pipe.writer(), recognizeRequest(path), {binary, "", "second"}), Transfer::Done);
    ASSERT_EQ(sendMessage(pipe.writer(), helloHeader()), Transfer::Done);

    Message first, second;
    ASSERT_EQ(receiveMessage(pipe.reader(), first, 1 << 20), Received::Done);
    EXPECT_EQ(requestPath(first), path);
    EXPECT_EQ(first.payloads, (std::vector<std::string>{binary, "", "second"}));
    EXPECT_FALSE(first.header.contains("payloads")) << "the framing's own key is taken out";
    ASSERT_EQ(receiveMessage(pipe.reader(), second, 0), Received::Done);
    EXPECT_TRUE(isCompatibleHello(second));
    Message none;
    EXPECT_EQ(receiveMessage(pipe.reader(), none, 0), Received::Closed);
}

TEST(WorkerProtocol, DamagedOrLyingMessagesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        Received expected;
    };
    std::string tooLong = lengthPrefix(kMaxHeaderBytes + 1);
    Case cases[] = {
        {"empty header", lengthPrefix(0), Received::Malformed},
        {"header above the limit", tooLong + std::string(64, 'x'), Received::Malformed},
        {"header not CBOR", lengthPrefix(3) + "abc", Received::Malformed},
        {"header not an object", frame(Json::array({1, 2})), Received::Malformed},
        // CBOR that claims an array longer than memory could hold: the parser
        // throws instead of reporting a parse error.
        {"header claims an impossible array", lengthPrefix(19) + "\xa1\x68payloads\x9b" + std::string(7, '\xff') + "\xfe",
         Received::Malformed},
        {"no payload list", frame(Json{{"op", "recognize"}}), Received::Malformed},
        {"negative payload size", frame(Json{{"payloads", Json::array({-1})}}), Received::Malformed},
        {"payloads above the limit", frame(Json{{"payloads", Json::array({600, 600})}}), Received::Malformed},
        {"cut inside the length", std::string("\x05\x00", 2), Received::Closed},
        {"cut inside the header", lengthPrefix(40) + "\xa1", Received::Closed},
        {"payload claims 1000 bytes, 10 follow", frame(Json{{"payloads", Json::array({1000})}}) + std::string(10, 'p'),
         Received::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe{c.bytes};
        Message message;
        EXPECT_EQ(receiveMessage(pipe.reader(), message, 1000), c.expected);
    }

    // A size the sender never delivers is read in bounded chunks, not allocated at once.
    Pipe lying{frame(Json{{"payloads", Json::array({std::uint64_t{1} << 40})}}) + "short"};
    Message message;
    EXPECT_EQ(receiveMessage(lying.reader(), message, ~std::uint64_t{0}), Received::Closed);
    EXPECT_LE(lying.largestRead, std::size_t{1} << 20);
}

TEST(WorkerProtocol, ARecognitionCarriesTheFilesPagesWhenTheyWereRead) {
    QRMeta failed = QRMeta::failure("未从 PDF 图片中识别到二维码: x");
    auto bare = recognizedMeta(Message{recognizeReply(failed), {}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Error, failed.Error);
    EXPECT_FALSE(bare->Pages);

    failed.Pages = PageGeometry{3, 841.9, 595.3, 90};
    auto withPages = recognizedMeta(Message{recognizeReply(failed), {}});
    ASSERT_TRUE(withPages);
    EXPECT_EQ(withPages->Pages, failed.Pages);

    Json lying = recognizeReply(failed);
    lying["pages"]["count"] = -1;
    EXPECT_FALSE(recognizedMeta(Message{lying, {}})) << "a malformed page count is a malformed answer";
}

TEST(WorkerProtocol, RecognitionRecordsCrossTheChannelWhole) {
    QRMeta fromText;
    fromText.InvoiceType = "31";
    fromText.InvoiceNumber = "25442000000123456789";
    fromText.InvoiceDate = "2025-06-05";
    fromText.InvoiceAmount = 1234.56;
    fromText.Source = "text";
    fromText.QrError = "PDF 中未找到嵌入图片";
    QRMeta signedQr = *parseInvoiceQRText("01,32,,25442000000000000777,1234.56,20250605,,ABCD");
    signedQr.Signatures = SignatureReport{{SignatureCheck{SignatureStatus::Valid, "adbe.pkcs7.detached", "某某公司",
                                                         "2025-06-05 10:11:12", "RSA-SHA256", "整个文件（第1次保存）", "", {}},
                                          SignatureCheck{SignatureStatus::Invalid, "CMS", "", "", "", "", "签名值不符", {}}}};
    signedQr.Mismatches = {{"invoiceDate", {{"qr", "2025-06-05"}, {"text", "2025-06-06"}}}};
    for (const QRMeta& sent : {fromText, signedQr, QRMeta::failure("二维码文本为空"), *parseInvoiceQRText("01,10,0440319001,12345678,3.5,20250101,9"),
                             *parseInvoiceQRText("01,10,22119100000012345678,166.05,20220317,b2b2")}) {
        auto received = recognizedMeta(Message{recognizeReply(sent), {}});
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(toJson(*received), toJson(sent));
    }
    EXPECT_FALSE(recognizedMeta(Message{Json{{"meta", Json{{"invoiceType", ""}, {"invoiceCode", ""}, {"invoiceNumber", ""},
                                                          {"invoiceDate", ""}, {"invoiceAmount", 0}, {"invoiceCheckCode", ""},
                                                          {"qrRawText", ""}, {"source", 3}}}}, {}})
                     .has_value());
}

TEST(WorkerProtocol, RepliesThatDoNotFitTheirRequestAreRecognised) {
    EXPECT_FALSE(recognizedMeta(Message{Json{{"meta", Json{{"invoiceType", 1}}}}, {}}).has_value());
    EXPECT_FALSE(recognizedMeta(Message{Json{{"error", "x"}}, {}}).has_value());
    EXPECT_FALSE(composedFile(Message{Json{{"suggestedName", 7}}, {}}).has_value());
    EXPECT_FALSE(composedFile(Message{Json{{"suggestedName", "a.pdf"}}, {"%PDF"}}).has_value())
        << "the PDF belongs in the output file";
    auto failed = composedFile(Message{Json{{"error", "读取PDF失败: x"}}, {}});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->error(), "读取PDF失败: x");
    EXPECT_FALSE(composeJob(Json{{"op", "compose"}, {"fileIds", Json::array()}}, 0).has_value());
    EXPECT_FALSE(isCompatibleHello(Message{Json{{"hello", "xh-worker"}, {"protocol", kProtocolVersion + 1}}, {}}));
    EXPECT_FALSE(isCompatibleHello(Message{Json{{"hello", "xh-worker"}, {"protocol", "1"}}, {}}));
}

// A rendered OFD comes back with the record and pages read from the same
// opening of the file; a PDF without its record is a malformed answer.
TEST(WorkerProtocol, ARenderedOfdBringsItsPdfWithItsRecord) {
    QRMeta read = *parseInvoiceQRText("01,32,,25442000000000000777,1234.56,20250605,,ABCD");
    read.Pages = PageGeometry{2, 595.3, 396.9, 0};
    QRMeta unread = QRMeta::failure("未从 OFD 中识别到发票二维码: OFD 中未找到图片");
    std::string pdf("%PDF-1.7\0\xff", 10);
    for (const QRMeta& meta : {read, unread}) {
        Pipe pipe;
        ASSERT_EQ(sendMessage(pipe.writer(), renderOfdReply(OfdInvoice{pdf, meta})), Transfer::Done);
        Message reply;
        ASSERT_EQ(receiveMessage(pipe.reader(), reply, 1 << 20), Received::Done);
        auto rendered = renderedOfd(reply);
        ASSERT_TRUE(rendered && *rendered) << meta.Error;
        EXPECT_EQ((*rendered)->pdf, pdf);
        EXPECT_EQ(toJson((*rendered)->meta), toJson(meta));
        EXPECT_EQ((*rendered)->meta.Pages, meta.Pages);
    }

    Message failed = renderOfdReply(Result<OfdInvoice>(Error{"OFD文件中没有页面"}));
    auto reason = renderedOfd(failed);
    ASSERT_TRUE(reason && !*reason);
    EXPECT_EQ(reason->error(), "OFD文件中没有页面");

    struct Malformed {
        const char* what;
        Message reply;
    };
    Message noRecord = renderOfdReply(OfdInvoice{pdf, read});
    noRecord.header.erase("meta");
    Message badPages = renderOfdReply(OfdInvoice{pdf, read});
    badPages.header["pages"]["count"] = -1;
    Malformed malformed[] = {
        {"a PDF without its record", std::move(noRecord)},
        {"a record whose pages are damaged", std::move(badPages)},
        {"a record without its PDF", Message{recognizeReply(read), {}}},
        {"a failure with a PDF", Message{Json{{"error", "x"}}, {pdf}}},
    };
    for (auto& c : malformed) EXPECT_FALSE(renderedOfd(c.reply).has_value()) << c.what;
}

TEST(WorkerProtocol, APagePreviewTravelsWithItsPdfAndComesBackAsOnePicture) {
    Pipe pipe;
    std::string pdf("%PDF\0\xff", 6);
    ASSERT_EQ(sendMessage(pipe.writer(), previewRequest({2, 120, 80}), {pdf}), Transfer::Done);
    Message request;
    ASSERT_EQ(receiveMessage(pipe.reader(), request, 1 << 20), Received::Done);
    auto asked = previewRequestOf(request, request.payloads.size());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(std::tie(asked->page, asked->width, asked->height), std::make_tuple(2, 120, 80));
    EXPECT_EQ(request.payloads, std::vector<std::string>{pdf});
    EXPECT_FALSE(previewRequestOf(request, 0).has_value()) << "no PDF";
    EXPECT_FALSE(previewRequestOf(Message{Json{{"op", "preview"}, {"page", 1}, {"width", -3}, {"height", 5}}, {}}, 1));
    EXPECT_FALSE(previewRequestOf(Message{Json{{"op", "preview"}, {"page", 1}, {"width", "3"}, {"height", 5}}, {}}, 1));

    Message reply = previewReply(std::string("\xff\xd8jpeg", 6));
    auto picture = previewPicture(reply);
    ASSERT_TRUE(picture.has_value() && picture->ok());
    EXPECT_EQ(**picture, std::string("\xff\xd8jpeg", 6));
    Message failed = previewReply(Error{"无法打开PDF文件"});
    auto reason = previewPicture(failed);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->error(), "无法打开PDF文件");
    Message lying{Json{{"preview", true}}, {}};
    EXPECT_FALSE(previewPicture(lying).has_value()) << "a picture announced but not sent";
}

TEST(WorkerProtocol, AComposeJobCarriesTheSummaryRowsOnlyWhenAsked) {
    FileLookup lookup = [](const std::string& id) -> std::optional<CachedFile> {
        return CachedFile{id + ".pdf", "application/pdf", std::make_shared<const std::string>("%PDF")};
    };
    std::tm when{};
    std::vector<CachedFile> found;
    std::vector<std::string_view> payloads;
    GeneratePdfRequest request;
    request.FileIDs = {"a", "b"};
    request.SummaryRows = {compose::SummaryRow{"火车票", "123", "2026-01-02", "中国铁路", std::nullopt, std::nullopt, 88.5},
                           compose::SummaryRow{}};
    request.SummaryRows[0].category = "交通";
    struct Case {
        bool summary;
        std::size_t rows;
        bool byCategory;
    };
    for (Case c : {Case{false, 0, false}, Case{true, 2, false}, Case{true, 2, true}}) {
        SCOPED_TRACE(c.summary);
        request.SummarySheet = c.summary;
        request.SummaryByCategory = c.byCategory;
        Json header = composeRequest(request, lookup, when, "/tmp/out.pdf", "保存PDF失败", found, payloads);
        auto job = composeJob(Json::parse(header.dump()), payloads.size());
        ASSERT_TRUE(job.has_value());
        EXPECT_EQ(job->request.SummarySheet, c.summary);
        EXPECT_EQ(job->request.SummaryByCategory, c.byCategory);
        ASSERT_EQ(job->request.SummaryRows.size(), c.rows);
        if (c.rows == 0) continue;
        EXPECT_EQ(job->request.SummaryRows[0].kind, "火车票");
        EXPECT_EQ(job->request.SummaryRows[0].seller, "中国铁路");
        EXPECT_EQ(job->request.SummaryRows[0].totalAmount, 88.5);
        EXPECT_EQ(job->request.SummaryRows[0].category, "交通");
        EXPECT_FALSE(job->request.SummaryRows[0].taxAmount.has_value());
        EXPECT_TRUE(job->request.SummaryRows[1].number.empty());
        // Rows that are not objects make the job malformed.
        header["summaryRows"] = Json::array({1});
        EXPECT_FALSE(composeJob(header, payloads.size()).has_value());
    }
}

TEST(WorkerProtocol, AComposeJobCarriesTheGroupsAndTheirLayoutsOnlyWhenLaidOutByKind) {
    FileLookup lookup = [](const std::string& id) -> std::optional<CachedFile> {
        return CachedFile{id + ".pdf", "application/pdf", std::make_shared<const std::string>("%PDF")};
    };
    std::tm when{};
    std::vector<CachedFile> found;
    std::vector<std::string_view> payloads;
    GeneratePdfRequest request;
    request.FileIDs = {"a", "b", "c"};
    request.FileGroups = {KindGroup::Air, KindGroup::Photos, KindGroup::Invoices};
    request.options.Layout = LayoutMode::Eight;
    request.options.Kinds.set(KindGroup::Railway, LayoutMode::Six);

    Json plain = composeRequest(request, lookup, when, "/tmp/out.pdf", "保存PDF失败", found, payloads);
    EXPECT_EQ(plain["layoutMode"], "eight");
    EXPECT_FALSE(plain.contains("kindLayouts"));
    auto plainJob = composeJob(Json::parse(plain.dump()), payloads.size());
    ASSERT_TRUE(plainJob.has_value());
    EXPECT_FALSE(plainJob->request.options.ByKind);
    EXPECT_EQ(plainJob->request.options.Layout, LayoutMode::Eight);

    request.options.ByKind = true;
    Json header = composeRequest(request, lookup, when, "/tmp/out.pdf", "保存PDF失败", found, payloads);
    auto job = composeJob(Json::parse(header.dump()), payloads.size());
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(job->request.options.ByKind);
    EXPECT_EQ(job->request.FileGroups, request.FileGroups);
    EXPECT_EQ(job->request.options.Kinds, request.options.Kinds);
    // A group or layout that is not one makes the job malformed.
    for (auto [key, value] : {std::pair{"fileGroups", Json::array({"air", "boats", "other"})},
                              std::pair{"fileGroups", Json("air")}, std::pair{"kindLayouts", Json{{"air", 4}}},
                              std::pair{"kindLayouts", Json{{"trains", "dual"}}}}) {
        Json broken = header;
        broken[key] = value;
        EXPECT_FALSE(composeJob(broken, payloads.size()).has_value()) << key << " " << value.dump();
    }
}

}  // namespace
}  // namespace xh::isolation
