// The bound operation: ids, loaded files, JSON shape, and calls side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "app/app.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh {
namespace {

const std::string kInvoice = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";

std::string qrPdf(const std::string& text) {
    return test::PdfBuilder().page(595, 842, "Invoice").image(test::flateRgbImage(test::makeQRImage(text, 3))).bytes();
}

class ParseInvoiceMetaTest : public ::testing::Test {
protected:
    Json parse(const Json& args) {
        auto result = app.call("ParseInvoiceMeta", args);
        EXPECT_TRUE(result.ok) << result.error;  // never a failed call
        return result.value;
    }
    // Loads the paths the way the page does and gives the records' ids.
    std::vector<std::string> load(const std::vector<std::string>& paths) {
        auto loaded = app.call("LoadInvoiceFiles", Json::array({paths}));
        EXPECT_TRUE(loaded.ok) << loaded.error;
        std::vector<std::string> ids;
        for (const auto& record : loaded.value) ids.push_back(record["id"]);
        return ids;
    }

    test::TempDir temp;
    App app{std::make_shared<FileCache>()};
};

TEST_F(ParseInvoiceMetaTest, ALoadedInvoiceGivesEveryField) {
    auto ids = load({temp.write("发票 1.pdf", qrPdf(kInvoice))});
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(parse(Json::array({ids[0]})).dump(),
              R"({"invoiceType":"10","invoiceCode":"044031900111","invoiceNumber":"12345678",)"
              R"("invoiceDate":"2025-06-16","invoiceAmount":100.5,"invoiceCheckCode":"12345678901234567890",)"
              R"("qrRawText":")" + kInvoice + R"(","invoiceKind":"vat-normal","invoiceKindName":"增值税普票",)"
              R"("invoiceTypeName":"增值税电子普通发票","invoiceClass":"普票","expenseCategory":"其他","amountExclTax":100.5,"signature":{"status":"unsigned"},)"
              R"("source":"qr","pageInfo":{"count":1,"width":595.0,"height":842.0,"rotation":0}})");
}

TEST_F(ParseInvoiceMetaTest, ThePagesComeAlsoWhenTheQrCodeFailsAndNeverForAFileThatCannotBeRead) {
    auto ids = load({temp.write("无码.pdf", test::PdfBuilder().page(680, 396, "text only").page().bytes()),
                     temp.write("坏.pdf", "%PDF-1.7 nothing more")});
    ASSERT_EQ(ids.size(), 2u);
    Json noCode = parse(Json::array({ids[0]}));
    EXPECT_EQ(noCode["error"], "PDF 中未找到嵌入图片");
    EXPECT_EQ(noCode["pageInfo"].dump(), R"({"count":2,"width":680.0,"height":396.0,"rotation":0})");
    EXPECT_FALSE(parse(Json::array({ids[1]})).contains("pageInfo"));
}

TEST_F(ParseInvoiceMetaTest, IdsWithoutAPathGiveTheExpiredCacheRecord) {
    const Json argumentLists[] = {
        Json::array({"no-such-id"}),
        Json::array({""}),
        Json::array({42}),
        Json::array(),
    };
    for (const auto& args : argumentLists) {
        Json meta = parse(args);
        EXPECT_EQ(meta.dump(),
                  R"({"invoiceType":"","invoiceCode":"","invoiceNumber":"","invoiceDate":"","invoiceAmount":0.0,)"
                  R"("invoiceCheckCode":"","qrRawText":"","error":"文件缓存已过期，请重新导入"})")
            << args.dump();
    }
}

// A number JSON cannot carry never becomes an amount: the code is refused
// with its reason, and the record still travels.
TEST_F(ParseInvoiceMetaTest, ANonFiniteAmountIsRefusedAndTheRecordStillTravels) {
    for (std::string amount : {"NaN", "Inf", "1e999"}) {
        std::string text = "01,04,0440319001,12345678," + amount + ",20250101";
        app.filePathCache().set(amount, temp.write(amount + ".png", test::encodeImage(test::makeQRImage(text, 3), "PNG")));
        Json meta = parse(Json::array({amount}));
        EXPECT_EQ(meta["invoiceAmount"], 0) << amount;
        EXPECT_EQ(meta["error"], "不是发票二维码: 金额“" + amount + "”不是数字");
        EXPECT_EQ(Json::parse(meta.dump())["invoiceAmount"], 0) << amount;  // as the page reads it
    }
}

TEST_F(ParseInvoiceMetaTest, AMissingFileIsReportedInTheRecord) {
    app.filePathCache().set("gone", (temp.path() / "gone.png").string());
    app.filePathCache().set("gone-pdf", (temp.path() / "gone.pdf").string());
    EXPECT_EQ(parse(Json::array({"gone"}))["error"],
              "打开图片文件失败: open " + (temp.path() / "gone.png").string() + ": No such file or directory");
    EXPECT_EQ(parse(Json::array({"gone-pdf"}))["error"], "PDF 中未找到嵌入图片");
}

// Hand-written PDFs whose cross-reference stream files object streams
// inside object streams: qpdf must reject them without taking the process down.
std::string crossReferenceStreamPdf(int objectFiveStream, int objectSixStream) {
    std::string out = "%PDF-1.5\n";
    std::string inner = "5 0 << /Type /ObjStm /N 3 /First 12 /Length 10 >>";
    std::size_t sixOffset = out.size();
    out += "6 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(inner.size()) + " >>\nstream\n" + inner +
           "\nendstream\nendobj\n";
    std::size_t xrefOffset = out.size();
    auto entry = [](int type, std::uint32_t field2, std::uint16_t field3) {
        std::string e(1, static_cast<char>(type));
        for (int shift = 24; shift >= 0; shift -= 8) e += static_cast<char>((field2 >> shift) & 0xff);
        e += static_cast<char>(field3 >> 8);
        e += static_cast<char>(field3 & 0xff);
        return e;
    };
    std::string rows = entry(0, 0, 65535) + entry(2, 5, 0) + entry(2, 5, 1) + entry(2, 5, 2) + entry(0, 0, 0) +
                       entry(2, objectFiveStream, 0) +
                       (objectSixStream ? entry(2, objectSixStream, 3) : entry(1, static_cast<std::uint32_t>(sixOffset), 0)) +
                       entry(1, static_cast<std::uint32_t>(xrefOffset), 0);
    out += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return out;
}

TEST_F(ParseInvoiceMetaTest, DamagedCrossReferenceStreamsFindNoImages) {
    struct Case {
        const char* name;
        int five, six;
    } cases[] = {{"stream in stream", 6, 0}, {"two streams in each other", 6, 5}, {"stream in itself", 5, 0}};
    for (const auto& c : cases) {
        app.filePathCache().set(c.name, temp.write(std::string(c.name) + ".pdf", crossReferenceStreamPdf(c.five, c.six)));
        EXPECT_EQ(parse(Json::array({c.name}))["error"], "PDF 中未找到嵌入图片") << c.name;
    }
}

TEST_F(ParseInvoiceMetaTest, FourRecognitionsAtOnceBesideLoadsGiveEachItsOwnAnswer) {
    struct Job {
        std::string id, text, error;
    };
    std::vector<Job> jobs;
    auto addJob = [&](const std::string& name, const std::string& bytes, const std::string& text, const std::string& error) {
        auto ids = load({temp.write(name, bytes)});
        jobs.push_back({ids.at(0), text, error});
    };
    for (int i = 0; i < 4; ++i) {
        std::string text = "01,0" + std::to_string(i + 1) + ",044031900" + std::to_string(i) + ",12345678,1.5,20250101";
        addJob("pdf" + std::to_string(i) + ".pdf", qrPdf(text), text, "");
        addJob("png" + std::to_string(i) + ".png", test::encodeImage(test::makeQRImage(text + ",x"), "PNG"), text + ",x", "");
    }
    addJob("seal.pdf",
           test::PdfBuilder().page().image(test::jpegImage(test::makeSealImage())).image(test::jpegImage(test::makeQRImage(kInvoice, 3))).bytes(),
           kInvoice, "");
    addJob("plain.pdf", test::PdfBuilder().page(595, 842, "no images").bytes(), "", "PDF 中未找到嵌入图片");
    addJob("sealonly.png", test::encodeImage(test::makeSealImage(), "PNG"), "", "未从图片中识别到二维码: 未找到二维码");

    std::string extra = temp.write("extra.pdf", qrPdf(kInvoice));
    std::atomic<bool> done{false};
    std::thread loader([&] {
        while (!done) app.call("LoadInvoiceFiles", Json::array({Json::array({extra})}));
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (std::size_t round = 0; round < 3 * jobs.size(); ++round) {
                const Job& job = jobs[(round + t * 3) % jobs.size()];
                auto result = app.call("ParseInvoiceMeta", Json::array({job.id}));
                if (!result.ok || result.value["qrRawText"] != job.text || result.value.value("error", "") != job.error) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    done = true;
    loader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ParseInvoiceMetaTest, ABatchGivesEachIdTheRecordItsOwnCallGivesInTheIdsOrder) {
    std::vector<std::string> paths;
    for (int i = 0; i < 9; ++i) {
        std::string text = "01,0" + std::to_string(1 + i % 4) + ",044031900" + std::to_string(i) + ",1234567" +
                           std::to_string(i) + ",1.5,20250101";
        paths.push_back(temp.write("f" + std::to_string(i) + ".pdf", qrPdf(text)));
    }
    paths.push_back(temp.write("plain.pdf", test::PdfBuilder().page(595, 842, "no images").bytes()));
    auto ids = load(paths);
    ASSERT_EQ(ids.size(), 10u);
    Json batchIds = Json::array();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) batchIds.push_back(*it);
    batchIds.push_back("no-such-id");
    batchIds.push_back(42);
    batchIds.push_back(ids[3]);

    auto result = app.call("ParseInvoiceMetas", Json::array({batchIds}));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.value.size(), batchIds.size());
    for (std::size_t i = 0; i < batchIds.size(); ++i) {
        EXPECT_EQ(result.value[i].dump(), parse(Json::array({batchIds[i]})).dump()) << i;
    }
    EXPECT_EQ(result.value[0]["error"], "PDF 中未找到嵌入图片");
    EXPECT_EQ(result.value[1]["invoiceNumber"], "12345678");

    auto empty = app.call("ParseInvoiceMetas", Json::array({Json::array()}));
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json::array());
    for (const Json& args : {Json::array(), Json::array({"id"}), Json::array({Json::object()})}) {
        auto bad = app.call("ParseInvoiceMetas", args);
        EXPECT_FALSE(bad.ok) << args.dump();
        EXPECT_EQ(bad.error, "识别请求无效: 需要文件编号列表");
    }
}

}  // namespace
}  // namespace xh
