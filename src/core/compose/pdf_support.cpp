/*
 * Wraps qpdf for opening and writing documents, formatting numbers, reading page geometry and
 * rebuilding content streams. Page content is collected by contentStreams(), decoded through a
 * size-limited sink and put back as one Flate stream. Opening a document and finding a page's box
 * throw on bad input, while decoding reports failure by an empty optional, so callers must check
 * it. currentExceptionText() turns whatever was thrown into a message inside a catch block.
 */
#include "compose/pdf_support.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <exception>
#include <stdexcept>

namespace xh::compose {

std::unique_ptr<QPDF> openPdf(std::string_view bytes, const std::string& description) {
    if (hasNestedObjectStreams(bytes)) {
        throw std::runtime_error(description + ": 文件已损坏 (对象流嵌套在另一个对象流中)");
    }
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile(description.c_str(), bytes.data(), bytes.size());
    (void)pagesOf(*pdf);  // walks the page tree, so a broken one fails here
    return pdf;
}

std::vector<QPDFPageObjectHelper> pagesOf(QPDF& pdf) { return QPDFPageDocumentHelper(pdf).getAllPages(); }

std::string writePdf(QPDF& pdf, std::size_t expectedSize) {
    std::string out;
    out.reserve(expectedSize);
    Pl_String sink("pdf output", nullptr, out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    writer.setPreserveEncryption(false);
    // Copied streams count as changed for qpdf, so asking it to compress
    // would inflate and deflate every stream of every invoice again.
    writer.setStreamDataMode(qpdf_s_preserve);
    // Forced rather than set as a minimum, so a source declaring a higher version is lowered as
    // well.
    writer.forcePDFVersion("1.7");
    writer.write();
    return out;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value with too many digits for the buffer, such as 1e100, comes out as "0".
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// Six significant digits, not six decimals: 439.83333 gives "439.833".
std::string general(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string compact(double value) {
    std::string text = fixed(value, 5);
    // The "0" that fixed() falls back to has no point; without this check it would be stripped to
    // an empty string. "10.00000" becomes "10." and then "10".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // A tiny negative such as -0.000001 rounds to "-0.00000" and is stripped to "-0".
    if (text == "-0") text = "0";
    return text;
}

std::string matrixText(const Matrix& m) {
    return compact(m.a) + " " + compact(m.b) + " " + compact(m.c) + " " + compact(m.d) + " " + compact(m.e) + " " +
           compact(m.f);
}

namespace {

std::optional<Rect> rectOf(QPDFObjectHandle box) {
    // Anything but an array of four numbers counts as absent, so sourceRect() falls through from a
    // malformed crop box to the media box.
    if (!box.isRectangle()) return std::nullopt;
    auto r = box.getArrayAsRectangle();
    return normalized(Rect{r.llx, r.lly, r.urx, r.ury});
}

// Collects decoded bytes, giving up (and dropping them) past the limit, so a
// hostile stream cannot exhaust memory.
class LimitedString : public Pipeline {
public:
    LimitedString(std::string& out, std::size_t limit) : Pipeline("limited", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        // The pipeline keeps feeding data after the limit is hit; the rest is ignored.
        if (overflow_) return;
        // Tested before appending, so the string never grows past the limit. With a limit of 10
        // and 8 bytes held, 4 more drop everything.
        if (out_.size() + len > limit_) {
            overflow_ = true;
            out_.clear();
            out_.shrink_to_fit();
            return;
        }
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool overflow() const { return overflow_; }

private:
    std::string& out_;
    std::size_t limit_;
    bool overflow_ = false;
};

}  // namespace

Rect sourceRect(QPDFPageObjectHelper& page) {
    // The false asks qpdf not to copy a shared attribute into the page, as it is only read here.
    if (auto crop = rectOf(page.getAttribute("/CropBox", false))) return *crop;
    if (auto media = rectOf(page.getAttribute("/MediaBox", false))) return *media;
    throw std::runtime_error("页面缺少有效的 MediaBox");
}

int pageRotation(QPDFPageObjectHelper& page) {
    auto rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger()) return 0;
    return normalizedRotation(rotate.getIntValue());
}

std::optional<std::string> decodeStream(QPDFObjectHandle stream, std::size_t limit) {
    if (!stream.isStream()) return std::nullopt;
    std::string out;
    LimitedString sink(out, limit);
    try {
        bool filtered = false;
        // This level undoes general and lossless special filters but not lossy image ones such as
        // DCT.
        bool ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
        // Without the filtered flag the sink may hold the raw, still encoded bytes although the
        // call succeeded.
        if (!ok || !filtered || sink.overflow()) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

std::vector<QPDFObjectHandle> contentStreams(QPDFObjectHandle page) {
    std::vector<QPDFObjectHandle> streams;
    auto contents = page.getKey("/Contents");
    if (contents.isStream()) {
        streams.push_back(contents);
    } else if (contents.isArray()) {
        for (auto& item : contents.getArrayAsVector()) {
            // Array entries that are not streams, such as nulls, are skipped.
            if (item.isStream()) streams.push_back(item);
        }
    }
    return streams;
}

bool wrapPageContent(QPDF& pdf, QPDFObjectHandle page, const std::string& text) {
    auto streams = contentStreams(page);
    std::string content;
    if (!streams.empty()) {
        content = "q\n";
        for (auto& stream : streams) {
            auto decoded = decodeStream(stream);
            // The page is changed only after every stream has decoded, so returning here leaves it
            // intact.
            if (!decoded) return false;
            // A line feed after each stream: its last line may be a comment.
            content += *decoded;
            content += "\n";
        }
        content += "Q\n";
    }
    content += text;
    page.replaceKey("/Contents", newContentStream(pdf, content));
    return true;
}

std::string deflate(const std::string& text) {
    std::string out;
    Pl_String sink("deflated", nullptr, out);
    Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The compressor holds back data until finish(); without it the output would be cut short.
    flate.finish();
    return out;
}

QPDFObjectHandle newContentStream(QPDF& pdf, const std::string& text) {
    auto stream = QPDFObjectHandle::newStream(&pdf);
    replaceContent(stream, text);
    return stream;
}

void replaceContent(QPDFObjectHandle stream, const std::string& text) {
    // The null parameters remove any old /DecodeParms, which would otherwise be applied to the new
    // data.
    stream.replaceStreamData(deflate(text), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
}

std::string currentExceptionText() {
    try {
        // Rethrows the current exception to find its type, so this must be called while one is
        // being handled; with none active the program terminates.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace xh::compose
