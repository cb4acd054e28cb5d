#pragma once
// Reading a rendered PDF back with poppler's tools (test tools only): the
// text layer with positions (pdftotext -bbox) and page pixels (pdftoppm).
#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace xh::test {

struct PdfWord {
    std::string text;
    // Millimetres from the page's top-left corner, like OFD coordinates.
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

struct PdfPageText {
    double widthMm = 0, heightMm = 0;
    std::vector<PdfWord> words;
    std::string text() const;  // the words joined without separators
};

bool popplerAvailable();

class RenderedPdf {
public:
    explicit RenderedPdf(const std::string& pdfBytes);
    const std::string& path() const { return path_; }
    const std::vector<PdfPageText>& pages() const { return pages_; }
    // The pixel colour at a point of a page (0-based), in millimetres from its
    // top-left corner, rendered at 10 pixels per millimetre.
    QColor colourAt(int page, double xMm, double yMm);
    // The page rendered at 10 pixels per millimetre.
    const QImage& image(int page);
    // The first word whose text equals `text`, on a page; nullptr if none.
    const PdfWord* word(int page, const std::string& text) const;
    // Fonts listed by pdffonts (name, embedded flag as written).
    std::string fontList() const;

private:
    TempDir dir_;
    std::string path_;
    std::vector<PdfPageText> pages_;
    std::vector<QImage> images_;
};

namespace rendered_detail {

inline constexpr double kMmPerPoint = 25.4 / 72.0;
inline constexpr int kDpi = 254;  // 10 pixels per millimetre

inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed: " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::string unescape(QString s) {
    s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'").replace("&amp;", "&");
    return s.toStdString();
}

}  // namespace rendered_detail

inline std::string PdfPageText::text() const {
    std::string out;
    for (const auto& w : words) out += w.text;
    return out;
}

inline bool popplerAvailable() {
    return std::system("pdftotext -v >/dev/null 2>&1") == 0 && std::system("pdftoppm -v >/dev/null 2>&1") == 0;
}

inline RenderedPdf::RenderedPdf(const std::string& pdfBytes) {
    path_ = dir_.write("rendered.pdf", pdfBytes);
    std::string html = rendered_detail::run("pdftotext -q -bbox '" + path_ + "' - 2>/dev/null");
    QString doc = QString::fromStdString(html);
    static const QRegularExpression token(
        R"re(<page width="([0-9.]+)" height="([0-9.]+)">|<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    auto it = token.globalMatch(doc);
    while (it.hasNext()) {
        auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            PdfPageText page;
            page.widthMm = m.captured(1).toDouble() * rendered_detail::kMmPerPoint;
            page.heightMm = m.captured(2).toDouble() * rendered_detail::kMmPerPoint;
            pages_.push_back(page);
        } else if (!pages_.empty()) {
            PdfWord w;
            w.xMin = m.captured(3).toDouble() * rendered_detail::kMmPerPoint;
            w.yMin = m.captured(4).toDouble() * rendered_detail::kMmPerPoint;
            w.xMax = m.captured(5).toDouble() * rendered_detail::kMmPerPoint;
            w.yMax = m.captured(6).toDouble() * rendered_detail::kMmPerPoint;
            w.text = rendered_detail::unescape(m.captured(7));
            pages_.back().words.push_back(w);
        }
    }
    images_.resize(pages_.size());
}

inline const QImage& RenderedPdf::image(int page) {
    QImage& image = images_.at(static_cast<std::size_t>(page));
    if (image.isNull()) {
        std::string prefix = dir_.str() + "/page" + std::to_string(page);
        std::string n = std::to_string(page + 1);
        rendered_detail::run("pdftoppm -q -r " + std::to_string(rendered_detail::kDpi) + " -f " + n + " -l " + n + " -png -singlefile '" + path_ + "' '" +
            prefix + "'");
        image = QImage(QString::fromStdString(prefix + ".png")).convertToFormat(QImage::Format_RGB32);
    }
    return image;
}

inline QColor RenderedPdf::colourAt(int page, double xMm, double yMm) {
    const QImage& img = image(page);
    int x = static_cast<int>(xMm * 10), y = static_cast<int>(yMm * 10);
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return QColor();
    return img.pixelColor(x, y);
}

inline const PdfWord* RenderedPdf::word(int page, const std::string& text) const {
    for (const auto& w : pages_.at(static_cast<std::size_t>(page)).words)
        if (w.text == text) return &w;
    return nullptr;
}

inline std::string RenderedPdf::fontList() const { return rendered_detail::run("pdffonts '" + path_ + "' 2>/dev/null"); }

}  // namespace xh::test
