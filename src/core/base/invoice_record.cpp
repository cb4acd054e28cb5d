#include "base/invoice_record.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace xh {

InvoiceRecord InvoiceRecord::failure(std::string message) {
    InvoiceRecord record;
    record.Error = std::move(message);
    return record;
}

InvoiceKind InvoiceRecord::kind() const { return KindOverride.value_or(invoiceKindOf(InvoiceType)); }

ExpenseCategory InvoiceRecord::expenseCategory() const { return expenseCategoryOf(kind(), ItemName); }

double InvoiceRecord::worth() const { return TotalAmount.value_or(InvoiceAmount); }

bool InvoiceRecord::complete() const {
    return !InvoiceNumber.empty() && !InvoiceDate.empty() && (InvoiceAmount != 0 || TotalAmount || AmountExclTax);
}

bool InvoiceRecord::amountsDisagree() const {
    if (!AmountExclTax || !TaxAmount || !TotalAmount) return false;
    return std::fabs(*AmountExclTax + *TaxAmount - *TotalAmount) > 0.01 + 1e-9;
}

namespace {

struct TextField {
    const char* key;
    std::string InvoiceRecord::*field;
};
// Always sent, even when empty: the page has always read these.
constexpr TextField kFixedFields[] = {
    {"invoiceType", &InvoiceRecord::InvoiceType},   {"invoiceCode", &InvoiceRecord::InvoiceCode},
    {"invoiceNumber", &InvoiceRecord::InvoiceNumber}, {"invoiceDate", &InvoiceRecord::InvoiceDate},
};
constexpr TextField kCheckAndRaw[] = {
    {"invoiceCheckCode", &InvoiceRecord::InvoiceCheckCode},
    {"qrRawText", &InvoiceRecord::QrRawText},
};
// Sent only when known.
constexpr TextField kPartyFields[] = {
    {"sellerName", &InvoiceRecord::SellerName}, {"sellerTaxId", &InvoiceRecord::SellerTaxId},
    {"buyerName", &InvoiceRecord::BuyerName},   {"buyerTaxId", &InvoiceRecord::BuyerTaxId},
    {"itemName", &InvoiceRecord::ItemName},
};
constexpr TextField kIssuerFields[] = {
    {"issuer", &InvoiceRecord::Issuer},
    {"remark", &InvoiceRecord::Remark},
};
constexpr TextField kTicketFields[] = {
    {"passenger", &InvoiceRecord::Passenger}, {"tripNumber", &InvoiceRecord::TripNumber},
    {"travelDate", &InvoiceRecord::TravelDate}, {"departure", &InvoiceRecord::Departure},
    {"arrival", &InvoiceRecord::Arrival},     {"plate", &InvoiceRecord::Plate},
    {"vehicleType", &InvoiceRecord::VehicleType}, {"travelEndDate", &InvoiceRecord::TravelEndDate},
};
constexpr TextField kTrailingFields[] = {
    {"source", &InvoiceRecord::Source},
    {"qrError", &InvoiceRecord::QrError},
    {"error", &InvoiceRecord::Error},
};
struct AmountField {
    const char* key;
    std::optional<double> InvoiceRecord::*field;
};
constexpr AmountField kAmounts[] = {
    {"amountExclTax", &InvoiceRecord::AmountExclTax},
    {"taxAmount", &InvoiceRecord::TaxAmount},
    {"totalAmount", &InvoiceRecord::TotalAmount},
};

bool readText(const Json& json, const char* key, std::string& into) {
    auto it = json.find(key);
    if (it == json.end()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

bool readAmount(const Json& json, const char* key, std::optional<double>& into) {
    auto it = json.find(key);
    if (it == json.end()) return true;
    if (!it->is_number() || !std::isfinite(it->get<double>())) return false;
    into = it->get<double>();
    return true;
}

}  // namespace

Json toJson(const InvoiceRecord& record) {
    Json out = Json::object();
    for (const auto& f : kFixedFields) out[f.key] = record.*f.field;
    out["invoiceAmount"] = record.InvoiceAmount;
    for (const auto& f : kCheckAndRaw) out[f.key] = record.*f.field;
    if (record.Error.empty()) {
        InvoiceKind kind = record.kind();
        out["invoiceKind"] = std::string(invoiceKindWireName(kind));
        out["invoiceKindName"] = std::string(invoiceKindLabel(kind));
        out["invoiceTypeName"] = invoiceTypeName(record.InvoiceType);
        out["invoiceClass"] = std::string(invoiceClassLabel(record.InvoiceType));
        out["expenseCategory"] = std::string(expenseCategoryLabel(record.expenseCategory()));
        for (const auto& a : kAmounts) {
            if (record.*a.field) out[a.key] = *(record.*a.field);
        }
        auto putKnown = [&](const auto& fields) {
            for (const auto& f : fields) {
                if (!(record.*f.field).empty()) out[f.key] = record.*f.field;
            }
        };
        putKnown(kPartyFields);
        if (record.ItemCount > 0) out["itemCount"] = record.ItemCount;
        putKnown(kIssuerFields);
        putKnown(kTicketFields);
        if (record.Refund) out["refund"] = true;
        if (record.amountsDisagree()) out["amountMismatch"] = true;
        if (!record.Mismatches.empty()) {
            Json list = Json::array();
            for (const FieldMismatch& m : record.Mismatches) {
                Json values = Json::object();
                for (const auto& [source, value] : m.values) values[source] = value;
                list.push_back({{"field", m.field}, {"values", std::move(values)}});
            }
            out["mismatches"] = std::move(list);
        }
    }
    // A failed recognition still says what the signatures prove.
    if (record.Signatures) {
        out["signature"] = toJson(record.Signatures->overall());
        if (record.Signatures->signatures.size() > 1) {
            Json all = Json::array();
            for (const SignatureCheck& check : record.Signatures->signatures) all.push_back(toJson(check));
            out["signatures"] = std::move(all);
        }
    }
    for (const auto& f : kTrailingFields) {
        if (!(record.*f.field).empty()) out[f.key] = record.*f.field;
    }
    return out;
}

std::optional<InvoiceRecord> invoiceRecordFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    InvoiceRecord record;
    auto readAll = [&](const auto& fields) {
        for (const auto& f : fields) {
            if (!readText(json, f.key, record.*f.field)) return false;
        }
        return true;
    };
    if (!readAll(kFixedFields) || !readAll(kCheckAndRaw) || !readAll(kPartyFields) || !readAll(kIssuerFields) ||
        !readAll(kTicketFields) || !readAll(kTrailingFields)) {
        return std::nullopt;
    }
    if (auto count = json.find("itemCount"); count != json.end()) {
        if (!count->is_number_integer() || count->get<std::int64_t>() < 0 || count->get<std::int64_t>() > 1'000'000) {
            return std::nullopt;
        }
        record.ItemCount = static_cast<int>(count->get<std::int64_t>());
    }
    for (const auto& a : kAmounts) {
        if (!readAmount(json, a.key, record.*a.field)) return std::nullopt;
    }
    std::optional<double> amount;
    if (!readAmount(json, "invoiceAmount", amount)) return std::nullopt;
    record.InvoiceAmount = amount.value_or(0);
    if (auto refund = json.find("refund"); refund != json.end()) {
        if (!refund->is_boolean()) return std::nullopt;
        record.Refund = refund->get<bool>();
    }
    if (auto signature = json.find("signature"); signature != json.end()) {
        auto overall = signatureCheckFromJson(*signature);
        if (!overall) return std::nullopt;
        SignatureReport report;
        if (auto all = json.find("signatures"); all != json.end()) {
            if (!all->is_array()) return std::nullopt;
            for (const Json& one : *all) {
                auto check = signatureCheckFromJson(one);
                if (!check) return std::nullopt;
                report.signatures.push_back(std::move(*check));
            }
        } else if (overall->status != SignatureStatus::Unsigned) {
            report.signatures.push_back(std::move(*overall));
        }
        record.Signatures = std::move(report);
    }
    if (auto mismatches = json.find("mismatches"); mismatches != json.end()) {
        if (!mismatches->is_array()) return std::nullopt;
        for (const Json& m : *mismatches) {
            if (!m.is_object() || !m.contains("field") || !m["field"].is_string() || !m.contains("values") ||
                !m["values"].is_object()) {
                return std::nullopt;
            }
            FieldMismatch mismatch{m["field"].get<std::string>(), {}};
            for (const auto& [source, value] : m["values"].items()) {
                if (!value.is_string()) return std::nullopt;
                mismatch.values.emplace_back(source, value.get<std::string>());
            }
            record.Mismatches.push_back(std::move(mismatch));
        }
    }
    // The kind travels only where the type code cannot tell it.
    if (auto kind = json.find("invoiceKind"); kind != json.end()) {
        if (!kind->is_string()) return std::nullopt;
        bool known = false;
        for (InvoiceKind k : {InvoiceKind::VatSpecial, InvoiceKind::VatNormal, InvoiceKind::DigitalSpecial,
                              InvoiceKind::DigitalNormal, InvoiceKind::Railway, InvoiceKind::Air, InvoiceKind::Toll,
                              InvoiceKind::Vehicle, InvoiceKind::Other}) {
            if (invoiceKindWireName(k) != kind->get<std::string>()) continue;
            known = true;
            if (k != invoiceKindOf(record.InvoiceType)) record.KindOverride = k;
        }
        if (!known) return std::nullopt;
    }
    return record;
}

void markToll(InvoiceRecord& record) {
    const InvoiceKind kind = record.kind();
    const bool electronicNormal = kind == InvoiceKind::VatNormal && record.InvoiceType == "10";
    const bool digital = kind == InvoiceKind::DigitalNormal || kind == InvoiceKind::DigitalSpecial;
    if ((electronicNormal && isTollInvoiceCode(record.InvoiceCode)) ||
        ((electronicNormal || digital) && isTollItem(record.ItemName))) {
        record.KindOverride = InvoiceKind::Toll;
    }
}

void mergeMissing(InvoiceRecord& into, const InvoiceRecord& from) {
    auto fill = [](std::string& a, const std::string& b) {
        if (a.empty()) a = b;
    };
    fill(into.InvoiceType, from.InvoiceType);
    fill(into.InvoiceCode, from.InvoiceCode);
    fill(into.InvoiceNumber, from.InvoiceNumber);
    fill(into.InvoiceDate, from.InvoiceDate);
    if (into.InvoiceAmount == 0) into.InvoiceAmount = from.InvoiceAmount;
    fill(into.InvoiceCheckCode, from.InvoiceCheckCode);
    fill(into.QrRawText, from.QrRawText);
    for (const auto& a : kAmounts) {
        if (!(into.*a.field)) into.*a.field = from.*a.field;
    }
    for (const auto& f : kPartyFields) fill(into.*f.field, from.*f.field);
    if (into.ItemCount == 0) into.ItemCount = from.ItemCount;
    for (const auto& f : kIssuerFields) fill(into.*f.field, from.*f.field);
    for (const auto& f : kTicketFields) fill(into.*f.field, from.*f.field);
    into.Refund = into.Refund || from.Refund;
    if (!into.KindOverride) into.KindOverride = from.KindOverride;
}

}  // namespace xh
