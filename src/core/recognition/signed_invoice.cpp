#include "recognition/signed_invoice.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "base/file_types.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "signature/pdf_signatures.h"

namespace xh {
namespace {

std::string amountText(double amount) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

bool sameAmount(double a, double b) { return std::fabs(a - b) < 0.005; }

std::optional<SignatureReport> verifiedSafely(std::string_view bytes) {
    try {
        return verifyPdfSignatures(bytes);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The record then stays unchecked, never failed.
        return std::nullopt;
    }
}

}  // namespace

std::vector<FieldMismatch> qrTextMismatches(const QRMeta& fromQr, const QRMeta& fromText) {
    std::vector<FieldMismatch> out;
    auto differ = [&](const char* field, const std::string& qr, const std::string& text) {
        if (!qr.empty() && !text.empty() && qr != text) out.push_back({field, {{"qr", qr}, {"text", text}}});
    };
    differ("invoiceNumber", fromQr.InvoiceNumber, fromText.InvoiceNumber);
    differ("invoiceDate", fromQr.InvoiceDate, fromText.InvoiceDate);
    // Which amount the code states follows from its layout: 数电 codes carry
    // no invoice code and state 价税合计, old-style ones 金额.
    const bool digital = fromQr.InvoiceCode.empty();
    const auto& stated = digital ? fromText.TotalAmount : fromText.AmountExclTax;
    if (fromQr.InvoiceAmount != 0 && stated && !sameAmount(fromQr.InvoiceAmount, *stated)) {
        out.push_back({digital ? "totalAmount" : "amountExclTax",
                       {{"qr", amountText(fromQr.InvoiceAmount)}, {"text", amountText(*stated)}}});
    }
    return out;
}

QRMeta recognizeSignedInvoiceFile(const std::string& path) {
    // An OFD's reader checks its signatures itself (the sources it prefers
    // depend on them); an image has none.
    if (fileTypeOf(path) != FileType::Pdf) return recognizeInvoiceFile(path);
    // A PDF is read once: its signatures and its recognition (which holds
    // the code against the text layer) come from the same bytes.
    std::error_code ec;
    auto size = std::filesystem::file_size(toPath(path), ec);
    if (ec || size > kMaxSignedFileBytes) return recognizeInvoiceFile(path);
    auto bytes = readWholeFile(path);
    if (!bytes) return recognizeInvoiceFile(path);
    std::optional<SignatureReport> signatures = verifiedSafely(*bytes);
    QRMeta meta = recognizeInvoiceBytes(path, *bytes);
    meta.Signatures = std::move(signatures);
    return meta;
}

}  // namespace xh
