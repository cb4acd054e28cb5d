#include "base/invoice_types.h"

#include <array>

#include "base/text.h"

namespace xh {
namespace {

struct TypeEntry {
    InvoiceTypeInfo info;
    // Titles printed on such documents, most specific first, with ASCII
    // brackets and no spaces; none where the code's documents share another
    // code's title (20 is how some QR codes write 08).
    std::array<std::string_view, 2> titles;
};

using K = InvoiceKind;

// Codes as the tax administration's verification service and the 数电
// platform's list of invoice kinds use them. 14 is the toll e-invoice
// (增值税电子普通发票(通行费)); 08 and 20 both appear on 增值税电子专用发票.
// 数电 QR codes write 31 and 32 where the platform's list says 81 and 82.
constexpr TypeEntry kTypes[] = {
    {{"01", "增值税专用发票", true, K::VatSpecial}, {"增值税专用发票"}},
    {{"02", "货物运输业增值税专用发票", true, K::VatSpecial}, {"货物运输业增值税专用发票"}},
    {{"03", "机动车销售统一发票", true, K::Vehicle}, {"机动车销售统一发票"}},
    {{"04", "增值税普通发票", false, K::VatNormal}, {"增值税普通发票"}},
    {{"08", "增值税电子专用发票", true, K::VatSpecial}, {"增值税电子专用发票"}},
    {{"10", "增值税电子普通发票", false, K::VatNormal}, {"增值税电子普通发票"}},
    {{"11", "增值税普通发票(卷式)", false, K::VatNormal}, {"增值税普通发票(卷式)", "增值税电子普通发票(卷式)"}},
    {{"14", "增值税电子普通发票(通行费)", false, K::Toll}, {"增值税电子普通发票(通行费)", "通行费电子普通发票"}},
    {{"15", "二手车销售统一发票", false, K::Vehicle}, {"二手车销售统一发票"}},
    {{"20", "增值税电子专用发票", true, K::VatSpecial}, {}},
    {{"31", "电子发票(增值税专用发票)", true, K::DigitalSpecial}, {"电子发票(增值税专用发票)", "电子发票(专用发票)"}},
    {{"32", "电子发票(普通发票)", false, K::DigitalNormal}, {"电子发票(普通发票)"}},
    {{"41", "通行费电子普通发票(卷式)", false, K::Toll}, {}},
    {{"51", "电子发票(铁路电子客票)", false, K::Railway}, {"电子发票(铁路电子客票)", "铁路电子客票"}},
    {{"59", "电子发票(通行费发票)", false, K::Toll}, {"电子发票(通行费发票)"}},
    {{"61", "电子发票(航空运输电子客票行程单)", false, K::Air},
     {"电子发票(航空运输电子客票行程单)", "航空运输电子客票行程单"}},
    {{"81", "电子发票(增值税专用发票)", true, K::DigitalSpecial}, {}},
    {{"82", "电子发票(普通发票)", false, K::DigitalNormal}, {}},
    {{"83", "电子发票(机动车销售统一发票)", true, K::Vehicle}, {"电子发票(机动车销售统一发票)"}},
    {{"84", "电子发票(二手车销售统一发票)", false, K::Vehicle}, {"电子发票(二手车销售统一发票)"}},
    {{"85", "纸质发票(增值税专用发票)", true, K::VatSpecial}, {"纸质发票(增值税专用发票)"}},
    {{"86", "纸质发票(普通发票)", false, K::VatNormal}, {"纸质发票(普通发票)"}},
    {{"87", "纸质发票(机动车销售统一发票)", true, K::Vehicle}, {"纸质发票(机动车销售统一发票)"}},
    {{"88", "纸质发票(二手车销售统一发票)", false, K::Vehicle}, {"纸质发票(二手车销售统一发票)"}},
};

// Title search order: a title that contains another comes before it
// ("电子发票(增值税专用发票)" holds "增值税专用发票", "增值税电子普通发票(通行费)"
// holds "增值税电子普通发票").
constexpr std::string_view kTitleOrder[] = {
    "51", "61", "59", "83", "84", "85", "86", "87", "88", "31", "32", "14", "11", "02", "08", "10", "01", "04", "03", "15",
};

std::string compactTitleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        CodePoint cp = decodeUtf8At(text, pos);
        if (cp.value == U'（') {
            out += '(';
        } else if (cp.value == U'）') {
            out += ')';
        } else if (!isUnicodeSpace(cp.value)) {
            out.append(text.substr(pos, cp.length));
        }
        pos += cp.length;
    }
    return out;
}

const TypeEntry* entryOf(std::string_view code) {
    std::string trimmed = trimUnicodeSpace(code);
    for (const auto& entry : kTypes) {
        if (entry.info.code == trimmed) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string_view invoiceKindWireName(InvoiceKind kind) {
    switch (kind) {
        case K::VatSpecial: return "vat-special";
        case K::VatNormal: return "vat-normal";
        case K::DigitalSpecial: return "digital-special";
        case K::DigitalNormal: return "digital-normal";
        case K::Railway: return "railway";
        case K::Air: return "air";
        case K::Toll: return "toll";
        case K::Vehicle: return "vehicle";
        case K::Other: break;
    }
    return "other";
}

std::string_view invoiceKindLabel(InvoiceKind kind) {
    switch (kind) {
        case K::VatSpecial: return "增值税专票";
        case K::VatNormal: return "增值税普票";
        case K::DigitalSpecial: return "数电专票";
        case K::DigitalNormal: return "数电普票";
        case K::Railway: return "火车票";
        case K::Air: return "机票";
        case K::Toll: return "通行费";
        case K::Vehicle: return "机动车";
        case K::Other: break;
    }
    return "其他";
}

std::optional<InvoiceTypeInfo> findInvoiceType(std::string_view code) {
    if (const TypeEntry* entry = entryOf(code)) return entry->info;
    return std::nullopt;
}

std::string invoiceTypeName(std::string_view code) {
    if (const TypeEntry* entry = entryOf(code)) return std::string(entry->info.name);
    return trimUnicodeSpace(code);
}

bool isSpecialInvoiceType(std::string_view code) {
    const TypeEntry* entry = entryOf(code);
    return entry && entry->info.special;
}

std::string_view invoiceClassLabel(std::string_view code) { return isSpecialInvoiceType(code) ? "专票" : "普票"; }

InvoiceKind invoiceKindOf(std::string_view code) {
    const TypeEntry* entry = entryOf(code);
    return entry ? entry->info.kind : K::Other;
}

bool isTollInvoiceCode(std::string_view code) {
    const std::string trimmed = trimUnicodeSpace(code);
    if (trimmed.size() != 12 || trimmed.front() != '0' || trimmed.compare(10, 2, "12") != 0) return false;
    for (char c : trimmed) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string invoiceTypeFromTitle(std::string_view text) {
    const std::string compact = compactTitleText(text);
    for (std::string_view code : kTitleOrder) {
        const TypeEntry* entry = entryOf(code);
        for (std::string_view title : entry->titles) {
            if (!title.empty() && compact.find(title) != std::string::npos) return std::string(code);
        }
    }
    return {};
}

}  // namespace xh
