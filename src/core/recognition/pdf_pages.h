#pragma once
// A PDF as Qt PDF (PDFium) sees it: rendered pages, for QR codes drawn with
// vector paths or otherwise out of reach of the image walk, and the text
// layer, for invoices without any readable QR code.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QBuffer;
class QPdfDocument;

namespace xh {

// About 200 dpi: an invoice QR module (about 0.5 mm) spans at least 3 pixels.
inline constexpr double kQRRenderDpi = 200;
// The code sits on the first page; a second one is tried for documents that
// begin with a cover or a list.
inline constexpr int kQRRenderPages = 2;
// A page's longer side is never rendered larger than this (A4 at 200 dpi
// fits), so a page of absurd size costs no more than an A4 one.
inline constexpr int kQRRenderMaxSide = 2400;
// Pages whose text is searched for the invoice fields: an invoice is one
// page, sometimes followed by a list of goods.
inline constexpr int kInvoiceTextPages = 2;

class PdfPages {
public:
    // Opens the file; a file Qt PDF cannot open gives no pages.
    explicit PdfPages(const std::string& path);
    // Opens a PDF already in memory: its bytes must outlive the pages.
    struct Bytes {
        std::string_view bytes;
    };
    explicit PdfPages(Bytes pdf);
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    int pageCount() const;

    // Renders the first kQRRenderPages pages, each once, and reads the QR
    // code of a render: the top-left and top-right regions first (where
    // invoices put it), then the whole page. Gives the first text read,
    // trimmed and non-empty.
    std::optional<std::string> findQRText();

    // The text layer of the first `pages` pages, page after page, each
    // page's lines as the renderer gives them.
    std::string text(int pages);

private:
    std::unique_ptr<QBuffer> buffer_;  // before the document, which reads it until it goes
    std::unique_ptr<QPdfDocument> document_;
};

}  // namespace xh
