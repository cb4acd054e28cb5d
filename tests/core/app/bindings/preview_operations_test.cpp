// The bound operation: pictures of loaded PDFs in the order asked, drawn in
// worker processes, and a reason on each entry that cannot have one.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/app.h"
#include "base/base64.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

std::string filledPage(const char* colour) {
    return test::PdfBuilder().page(300, 200).content(std::string(colour) + " rg 0 0 300 200 re f").bytes();
}

class RenderPagePreviewsTest : public ::testing::Test {
protected:
    std::string load(const std::string& name, const std::string& bytes) {
        auto loaded = app.call("LoadInvoiceFiles", Json::array({Json::array({temp.write(name, bytes)})}));
        EXPECT_TRUE(loaded.ok) << loaded.error;
        return loaded.ok && loaded.value.size() == 1 ? loaded.value[0]["id"].get<std::string>() : "";
    }

    test::TempDir temp;
    App app{std::make_shared<FileCache>()};
};

QImage picture(const Json& answer) {
    QImage image;
    auto bytes = base64Decode(answer.value("image", ""));
    EXPECT_TRUE(bytes && image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size())))
        << answer.dump();
    return image;
}

TEST_F(RenderPagePreviewsTest, EachPageComesInTheOrderAskedOrWithItsReason) {
    std::string red = load("红.pdf", filledPage("1 0 0"));
    std::string blue = load("蓝.pdf", filledPage("0 0 1"));
    std::string photo = load("照片.png", [] {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        return png.toStdString();
    }());
    std::string broken = load("坏.pdf", "%PDF-1.7 nothing more");
    Json pages = Json::array({
        Json{{"id", blue}, {"page", 1}, {"width", 60}, {"height", 40}},
        Json{{"id", red}, {"page", 1}, {"width", 30}, {"height", 20}},
        Json{{"id", photo}, {"page", 1}, {"width", 30}, {"height", 20}},
        Json{{"id", broken}, {"page", 1}, {"width", 30}, {"height", 20}},
        Json{{"id", red}, {"page", 3}, {"width", 30}, {"height", 20}},
        Json{{"id", "不存在"}, {"page", 1}, {"width", 30}, {"height", 20}},
        Json{{"id", red}, {"page", 1}, {"width", 30.5}, {"height", 20}},
        Json{{"id", red}, {"page", 1}, {"width", 30}, {"height", 100000}},
        Json{{"page", 1}, {"width", 30}, {"height", 20}},
        Json("红.pdf"),
    });
    auto result = app.call("RenderPagePreviews", Json::array({pages}));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.value.size(), pages.size());

    QImage first = picture(result.value[0]);
    ASSERT_EQ(first.size(), QSize(60, 40));
    EXPECT_GT(qBlue(first.pixel(30, 20)), 200);
    EXPECT_LT(qRed(first.pixel(30, 20)), 60);
    QImage second = picture(result.value[1]);
    ASSERT_EQ(second.size(), QSize(30, 20));
    EXPECT_GT(qRed(second.pixel(15, 10)), 200);
    EXPECT_LT(qBlue(second.pixel(15, 10)), 60);

    const char* reasons[] = {"不是PDF文件", "无法打开PDF文件", "PDF中没有第 3 页", "文件缓存已过期，请重新导入",
                             "预览请求无效", "预览请求无效", "预览请求无效", "预览请求无效"};
    for (std::size_t i = 2; i < pages.size(); ++i) {
        EXPECT_EQ(result.value[i].dump(), Json({{"error", reasons[i - 2]}}).dump()) << pages[i].dump();
    }
}

TEST_F(RenderPagePreviewsTest, ACallThatIsNotAListOfPagesFails) {
    for (const char* args : {R"([])", R"([{"id": "x"}])", R"(["pages"])"}) {
        auto result = app.call("RenderPagePreviews", Json::parse(args));
        ASSERT_FALSE(result.ok) << args;
        EXPECT_EQ(result.error, "预览请求无效: 需要页面列表");
    }
    Json tooMany = Json::array();
    for (int i = 0; i < 65; ++i) tooMany.push_back(Json{{"id", "x"}, {"page", 1}, {"width", 1}, {"height", 1}});
    EXPECT_FALSE(app.call("RenderPagePreviews", Json::array({tooMany})).ok);
    auto none = app.call("RenderPagePreviews", Json::parse("[[]]"));
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.value, Json::array());
}

}  // namespace
}  // namespace xh
