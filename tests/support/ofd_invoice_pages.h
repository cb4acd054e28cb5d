#pragma once
// The pages of OFD invoices as the platforms lay them out, for tests of the
// reading of printed fields: the labels in a template, the values in the
// page's own content (so that a signature may cover one and not the other),
// each text object placed in millimetres with DeltaX for every character.
#include <string>

namespace xh::test {

// What the page prints; an empty field is left off the page.
struct InvoicePrint {
    std::string number = "25442000000123456789";
    std::string code;  // 发票代码, old-style layout only
    std::string date = "2025年06月05日";
    std::string checkCode;  // 校验码, old-style layout only
    std::string buyer = "上海戊己贸易有限公司", buyerId = "91310000MA1FL0ABCD";
    std::string seller = "杭州庚辛网络科技有限公司", sellerId = "91330100MA2H0WXYZ1";
    std::string item = "*信息技术服务*技术服务费";
    std::string exclTax = "10000.00", tax = "600.00", total = "10600.00";
    std::string totalInWords = "壹万零陆佰圆整";
    std::string issuer = "赵六", remark = "合同号 HT-2025-001";
};

struct InvoiceLayers {
    std::string templateLayers;  // the labels
    std::string pageLayers;      // the values
};

// The 数电 layout on a 210 x 140 mm page: 购买方信息 left and 销售方信息
// right, each printed top to bottom beside its 名称 and
// 统一社会信用代码/纳税人识别号; items, 合计, 价税合计, 备注, 开票人. Font "1".
InvoiceLayers digitalInvoiceLayers(const InvoicePrint& print);

// The old VAT layout: 发票代码, 发票号码, 开票日期 and 校验码 top right, the
// 购买方 box on top and the 销售方 box at the bottom (side labels printed top
// to bottom), 备注 beside the seller. Font "1".
InvoiceLayers classicInvoiceLayers(const InvoicePrint& print);

// One text object at (x, baseline) in millimetres, `size` mm, DeltaX for
// every character (ideographs `size` wide, the rest half that).
std::string placedText(int id, double x, double baseline, double size, const std::string& text,
                       const std::string& extraAttributes = {});

}  // namespace xh::test
