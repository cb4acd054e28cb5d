#include "recognition/ofd_sources.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/text.h"

namespace xh {
namespace {

std::string lower(std::string_view s) { return asciiLower(s); }

int rank(const SourceReading& r) {
    if (r.intact) return r.source == "text" ? 0 : r.source == "qr" ? 1 : 2;
    return r.source == "qr" ? 3 : r.source == "text" ? 4 : 5;
}

std::optional<std::string> amountText(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", *v);
    return std::string(buf);
}

std::optional<std::string> nonEmpty(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

struct Field {
    const char* key;
    std::optional<std::string> (*read)(const InvoiceRecord&);
    void (*write)(InvoiceRecord&, const InvoiceRecord& from);
};

const Field kFields[] = {
    {"invoiceNumber", [](const InvoiceRecord& r) { return nonEmpty(r.InvoiceNumber); },
     [](InvoiceRecord& to, const InvoiceRecord& from) { to.InvoiceNumber = from.InvoiceNumber; }},
    {"invoiceDate", [](const InvoiceRecord& r) { return nonEmpty(r.InvoiceDate); },
     [](InvoiceRecord& to, const InvoiceRecord& from) { to.InvoiceDate = from.InvoiceDate; }},
    {"totalAmount", [](const InvoiceRecord& r) { return amountText(r.TotalAmount); },
     [](InvoiceRecord& to, const InvoiceRecord& from) { to.TotalAmount = from.TotalAmount; }},
    {"amountExclTax", [](const InvoiceRecord& r) { return amountText(r.AmountExclTax); },
     [](InvoiceRecord& to, const InvoiceRecord& from) { to.AmountExclTax = from.AmountExclTax; }},
    {"taxAmount", [](const InvoiceRecord& r) { return amountText(r.TaxAmount); },
     [](InvoiceRecord& to, const InvoiceRecord& from) { to.TaxAmount = from.TaxAmount; }},
};

constexpr const char* kSourceOrder[] = {"qr", "text", "data"};

}  // namespace

std::vector<std::string> intactEntries(const SignatureReport* report) {
    std::vector<std::string> out;
    if (!report) return out;
    for (const SignatureCheck& check : report->signatures) {
        if (check.status != SignatureStatus::Valid && check.status != SignatureStatus::Modified) continue;
        for (const std::string& entry : check.coveredEntries) {
            std::string name = lower(entry);
            if (!name.empty() && name.front() == '/') name.erase(0, 1);
            out.push_back(std::move(name));
        }
    }
    return out;
}

bool allIntact(const std::vector<std::string>& entries, const std::vector<std::string>& intact) {
    if (entries.empty()) return false;
    return std::all_of(entries.begin(), entries.end(), [&](const std::string& e) {
        return std::find(intact.begin(), intact.end(), lower(e)) != intact.end();
    });
}

InvoiceRecord reconcileReadings(std::vector<SourceReading> readings) {
    std::stable_sort(readings.begin(), readings.end(),
                     [](const SourceReading& a, const SourceReading& b) { return rank(a) < rank(b); });
    std::string number;
    for (const SourceReading& r : readings) {
        if (number.empty()) number = r.record.InvoiceNumber;
    }
    auto sameInvoice = [&](const SourceReading& r) { return r.record.InvoiceNumber.empty() || r.record.InvoiceNumber == number; };

    const SourceReading* base = nullptr;
    for (const SourceReading& r : readings) {
        if (r.source == "qr" && !r.record.QrRawText.empty()) base = &r;
    }
    // Without a code, the data's record where it names the invoice (the record
    // says "data" as before the page was read), else the page's.
    for (const char* source : {"data", "text"}) {
        for (const SourceReading& r : readings) {
            if (!base && r.source == source && !number.empty() && r.record.InvoiceNumber == number) base = &r;
        }
    }
    if (!base && !readings.empty()) base = &readings.front();
    InvoiceRecord out = base ? base->record : InvoiceRecord{};
    // Which of its amounts the QR code's own amount is (数电: 价税合计; old-style: 金额).
    const bool qrStatesTotal = base && base->source == "qr" && base->record.TotalAmount.has_value();
    const bool qrStatesExclTax = base && base->source == "qr" && !qrStatesTotal && base->record.AmountExclTax.has_value();

    for (const Field& field : kFields) {
        const bool isNumber = std::string_view(field.key) == "invoiceNumber";
        const SourceReading* winner = nullptr;
        std::vector<std::pair<std::string, std::string>> stated;  // source -> first value
        for (const SourceReading& r : readings) {
            if (!isNumber && !sameInvoice(r)) continue;
            auto value = field.read(r.record);
            if (!value) continue;
            if (!winner) winner = &r;
            const bool seen = std::any_of(stated.begin(), stated.end(), [&](const auto& s) { return s.first == r.source; });
            if (!seen) stated.emplace_back(r.source, *value);
        }
        if (winner) field.write(out, winner->record);
        const bool differ = std::any_of(stated.begin(), stated.end(), [&](const auto& s) { return s.second != stated.front().second; });
        if (!differ) continue;
        FieldMismatch mismatch{field.key, {}};
        for (const char* source : kSourceOrder) {
            for (const auto& s : stated) {
                if (s.first == source) mismatch.values.push_back(s);
            }
        }
        out.Mismatches.push_back(std::move(mismatch));
    }

    for (const SourceReading& r : readings) {
        if (&r != base && sameInvoice(r)) mergeMissing(out, r.record);
    }
    if (qrStatesTotal) {
        out.InvoiceAmount = out.TotalAmount.value_or(out.InvoiceAmount);
    } else if (qrStatesExclTax) {
        out.InvoiceAmount = out.AmountExclTax.value_or(out.InvoiceAmount);
    } else {
        out.InvoiceAmount = out.TotalAmount.value_or(out.AmountExclTax.value_or(out.InvoiceAmount));
    }
    if (base) out.Source = base->source;
    return out;
}

}  // namespace xh
