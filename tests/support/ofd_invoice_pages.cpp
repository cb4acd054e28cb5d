#include "support/ofd_invoice_pages.h"

#include <QString>
#include <cstdio>

#include "support/ofd_builder.h"

namespace xh::test {
namespace {

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Text objects with ids of their own, a layer at the end.
class Writer {
public:
    explicit Writer(int firstId) : next_(firstId) {}
    void text(double x, double baseline, double size, const std::string& text) {
        if (!text.empty()) objects_ += placedText(next_++, x, baseline, size, text);
    }
    // A word printed top to bottom, one character every `step` mm.
    void stacked(double x, double top, double size, double step, const std::string& word) {
        const std::u32string chars = QString::fromStdString(word).toStdU32String();
        for (std::size_t i = 0; i < chars.size(); ++i) {
            text(x, top + static_cast<double>(i) * step, size, QString::fromStdU32String(chars.substr(i, 1)).toStdString());
        }
    }
    std::string layer() const { return test::layer(objects_); }

private:
    int next_;
    std::string objects_;
};

std::string yen(const std::string& amount) { return amount.empty() ? amount : "¥" + amount; }

}  // namespace

std::string placedText(int id, double x, double baseline, double size, const std::string& text,
                       const std::string& extraAttributes) {
    const std::u32string chars = QString::fromStdString(text).toStdU32String();
    std::string deltas;
    double width = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const double advance = chars[i] >= 0x2E80 ? size : size / 2;
        width += advance;
        if (i + 1 < chars.size()) deltas += (deltas.empty() ? "" : " ") + num(advance);
    }
    return textObject(std::to_string(id), num(x) + " " + num(baseline - size) + " " + num(width + 1) + " " + num(size * 1.3),
                      "1", size, textCode(0, size, text, deltas), extraAttributes);
}

InvoiceLayers digitalInvoiceLayers(const InvoicePrint& p) {
    Writer labels(1000), values(2000);
    labels.text(70, 9, 6, "电子发票（普通发票）");
    labels.text(150, 16, 3, "发票号码：");
    values.text(165, 16, 3, p.number);
    labels.text(150, 22, 3, "开票日期：");
    values.text(165, 22, 3, p.date);
    // As the platform prints it: the side labels' first characters a
    // millimetre above the 名称 row, whose labels and values stand a tenth
    // of a millimetre apart.
    labels.stacked(8, 33, 3, 4, "购买方信息");
    labels.text(14, 34, 3, "名称：");
    values.text(24, 34, 3, p.buyer);
    labels.text(14, 42, 2.5, "统一社会信用代码/纳税人识别号：");
    values.text(60, 42, 2.5, p.buyerId);
    labels.stacked(108, 33, 3, 4, "销售方信息");
    labels.text(114, 34.1, 3, "名称：");
    values.text(124, 34, 3, p.seller);
    labels.text(114, 42, 2.5, "统一社会信用代码/纳税人识别号：");
    values.text(160, 42, 2.5, p.sellerId);
    labels.text(14, 56, 3, "项目名称");
    labels.text(60, 56, 3, "规格型号");
    labels.text(130, 56, 3, "金额");
    labels.text(175, 56, 3, "税额");
    values.text(14, 62, 3, p.item);
    values.text(130, 62, 3, p.exclTax);
    values.text(175, 62, 3, p.tax);
    labels.text(14, 84, 3, "合计");
    values.text(130, 84, 3, yen(p.exclTax));
    values.text(175, 84, 3, yen(p.tax));
    labels.text(14, 92, 3, "价税合计（大写）");
    values.text(60, 92, 3, p.totalInWords.empty() ? "" : "⊗" + p.totalInWords);
    labels.text(140, 92, 3, "（小写）");
    values.text(152, 92, 3, yen(p.total));
    labels.stacked(8, 102, 3, 4, "备注");
    values.text(14, 104, 3, p.remark);
    labels.text(14, 128, 3, "开票人：");
    values.text(26, 128, 3, p.issuer);
    return {labels.layer(), values.layer()};
}

InvoiceLayers classicInvoiceLayers(const InvoicePrint& p) {
    Writer labels(1000), values(2000);
    labels.text(70, 9, 6, "增值税电子普通发票");
    labels.text(145, 12, 3, "发票代码：");
    values.text(160, 12, 3, p.code);
    labels.text(145, 18, 3, "发票号码：");
    values.text(160, 18, 3, p.number);
    labels.text(145, 24, 3, "开票日期：");
    values.text(160, 24, 3, p.date);
    labels.text(145, 30, 3, "校 验 码：");
    values.text(160, 30, 3, p.checkCode);
    labels.stacked(8, 38, 3, 4, "购买方");
    labels.text(14, 38, 3, "名 称：");
    values.text(34, 38, 3, p.buyer);
    labels.text(14, 44, 3, "纳税人识别号：");
    values.text(40, 44, 3, p.buyerId);
    labels.stacked(112, 38, 3, 4, "密码区");
    values.text(118, 40, 3, "03*+12/-45*8*91-2-+");
    labels.text(14, 58, 3, "货物或应税劳务、服务名称");
    labels.text(60, 58, 3, "规格型号");
    labels.text(130, 58, 3, "金 额");
    labels.text(175, 58, 3, "税 额");
    values.text(14, 64, 3, p.item);
    values.text(130, 64, 3, p.exclTax);
    values.text(175, 64, 3, p.tax);
    labels.text(30, 84, 3, "合 计");
    values.text(130, 84, 3, yen(p.exclTax));
    values.text(175, 84, 3, yen(p.tax));
    labels.text(14, 92, 3, "价税合计（大写）");
    values.text(60, 92, 3, p.totalInWords.empty() ? "" : "⊗" + p.totalInWords);
    labels.text(140, 92, 3, "（小写）");
    values.text(152, 92, 3, yen(p.total));
    labels.stacked(8, 102, 3, 4, "销售方");
    labels.text(14, 102, 3, "名 称：");
    values.text(34, 102, 3, p.seller);
    labels.text(14, 108, 3, "纳税人识别号：");
    values.text(40, 108, 3, p.sellerId);
    labels.stacked(112, 102, 3, 4, "备注");
    values.text(118, 104, 3, p.remark);
    labels.text(14, 130, 3, "收款人：");
    labels.text(60, 130, 3, "复核：");
    labels.text(110, 130, 3, "开票人：");
    values.text(122, 130, 3, p.issuer);
    return {labels.layer(), values.layer()};
}

}  // namespace xh::test
