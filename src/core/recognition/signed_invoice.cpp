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
#include "ofd/ofd_package.h"
#include "recognition/invoice_fields.h"
#include "recognition/invoice_text.h"
#include "recognition/pdf_images.h"
#include "recognition/pdf_pages.h"
#include "signature/ofd_signatures.h"
#include "signature/pdf_signatures.h"

namespace xh {
namespace {

std::string amountText(double amount) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

bool sameAmount(double a, double b) { return std::fabs(a - b) < 0.005; }

// The PDF's signatures from its bytes, read once and let go before the
// recognition reads the file; nothing when the file cannot be read whole
// (recognition then says why) or is larger than the loader takes.
std::optional<SignatureReport> pdfSignaturesOf(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(toPath(path), ec);
    if (ec || size > kMaxSignedFileBytes) return std::nullopt;
    auto bytes = readWholeFile(path);
    if (!bytes) return std::nullopt;
    return verifyPdfSignatures(*bytes);
}

std::optional<SignatureReport> ofdSignaturesOf(const std::string& path) {
    auto package = ofd::OfdPackage::open(path);
    if (!package) return std::nullopt;
    return verifyOfdSignatures(**package);
}

// What the text layer states of number, date, 金额 and 价税合计: the labelled
// fields of the page text, and the amounts where the printed table puts them.
QRMeta textLayerFields(const std::string& path) {
    QRMeta fields;
    if (!pdfPagesWithinLimits(path, kInvoiceTextPages)) return fields;
    {
        PdfPages pages(path);
        if (auto read = parseInvoiceText(pages.text(kInvoiceTextPages))) fields = std::move(*read);
    }
    QRMeta printed;
    readInvoiceFieldsFromPdf(path, printed);
    fields.AmountExclTax = printed.AmountExclTax;
    if (!fields.TotalAmount) fields.TotalAmount = printed.TotalAmount;
    return fields;
}

// What the file's signatures prove; nothing for an image, or when the
// verifier fails outright (the record then stays unchecked, never failed).
std::optional<SignatureReport> signaturesOf(const std::string& path, FileType type) {
    try {
        if (type == FileType::Pdf) return pdfSignaturesOf(path);
        if (type == FileType::Ofd) return ofdSignaturesOf(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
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
    const FileType type = fileTypeOf(path);
    // Checked first, so that the file's bytes are let go before recognition.
    std::optional<SignatureReport> signatures = signaturesOf(path, type);
    QRMeta meta = recognizeInvoiceFile(path);
    meta.Signatures = std::move(signatures);
    if (type != FileType::Pdf || !meta.Error.empty() || meta.Source != "qr") return meta;
    // A ticket prints its travel date and fare beside the issue date and
    // amount the code states: its text is no second source of these.
    if (meta.kind() == InvoiceKind::Railway || meta.kind() == InvoiceKind::Air) return meta;
    try {
        meta.Mismatches = qrTextMismatches(meta, textLayerFields(path));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The record as read stands; only the comparison is missing.
    }
    return meta;
}

Result<OfdInvoice> readSignedOfdInvoice(const std::string& path) {
    auto read = readOfdInvoice(path);
    if (read && !read->meta.Signatures) read->meta.Signatures = signaturesOf(path, FileType::Ofd);
    return read;
}

}  // namespace xh
