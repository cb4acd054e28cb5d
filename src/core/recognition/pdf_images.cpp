#include "recognition/pdf_images.h"

#include <exception>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <vector>

#include "base/fileio.h"
#include "recognition/image_decode.h"
#include "recognition/pdf_image_decode.h"

namespace xh {
namespace {

// Thrown out of qpdf's walk once the visitor has what it wants.
struct StopWalk {};

bool tooSmall(QPDFObjectHandle image) {
    auto dict = image.getDict();
    auto width = dict.getKey("/Width"), height = dict.getKey("/Height");
    return width.isInteger() && height.isInteger() &&
           (width.getIntValue() < kMinQRImageSide || height.getIntValue() < kMinQRImageSide);
}

// Counts a stream's decoded bytes and stops the decoding past a limit.
class CountingSink : public Pipeline {
public:
    explicit CountingSink(std::uint64_t limit) : Pipeline("counting", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t len) override {
        count_ += len;
        if (count_ > limit_) {
            exceeded_ = true;
            throw std::length_error("decoded data beyond its limit");
        }
    }
    void finish() override {}
    std::uint64_t count() const { return count_; }
    // qpdf may catch what write() throws; this remembers it.
    bool exceeded() const { return exceeded_; }

private:
    bool exceeded_ = false;
    std::uint64_t limit_;
    std::uint64_t count_ = 0;
};

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kStreamLimit = 64 * kMiB;
constexpr std::uint64_t kPagesLimit = 256 * kMiB;
constexpr std::size_t kMaxObjectsVisited = 100'000;

// What an image stream may decode to: its samples at up to 4 components of
// 16 bits, plus a margin; nothing when its dimensions are out of bounds.
std::optional<std::uint64_t> imageLimit(QPDFObjectHandle dict) {
    auto width = dict.getKey("/Width"), height = dict.getKey("/Height");
    if (!width.isInteger() || !height.isInteger()) return kStreamLimit;
    long long w = width.getIntValue(), h = height.getIntValue();
    if (w < 0 || h < 0 || w > 1'000'000'000 || h > 1'000'000'000) return std::nullopt;
    if (w * h * 4 > kMaxDecodedImageBytes) return std::nullopt;
    return static_cast<std::uint64_t>(w) * h * 8 + kMiB;
}

}  // namespace

bool pdfPagesWithinLimits(const std::string& path, int pages) {
    auto bytes = readWholeFile(path);
    if (!bytes) return false;
    return pdfBytesWithinLimits(*bytes, pages, path);
}

bool pdfBytesWithinLimits(std::string_view bytes, int pages, const std::string& name) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
        auto all = QPDFPageDocumentHelper(pdf).getAllPages();
        std::vector<QPDFObjectHandle> pending;
        for (int i = 0; i < pages && i < static_cast<int>(all.size()); ++i) pending.push_back(all[i].getObjectHandle());
        std::set<QPDFObjGen> seen;
        std::size_t visited = 0;
        std::uint64_t total = 0;
        while (!pending.empty()) {
            QPDFObjectHandle object = pending.back();
            pending.pop_back();
            if (++visited > kMaxObjectsVisited) return false;
            if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
            if (object.isStream()) {
                auto dict = object.getDict();
                std::optional<std::uint64_t> limit = kStreamLimit;
                if (dict.getKey("/Subtype").isName() && dict.getKey("/Subtype").getName() == "/Image") limit = imageLimit(dict);
                if (!limit) return false;
                auto count = [&](QPDFObjectHandle stream) -> std::optional<std::uint64_t> {
                    CountingSink sink(std::min(*limit, kPagesLimit - total));
                    try {
                        stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, false, false);
                    } catch (const std::exception&) {
                        // Damaged data: the renderer stops where qpdf did.
                    }
                    if (sink.exceeded()) return std::nullopt;
                    return sink.count();
                };
                auto used = count(object);
                if (!used) return false;
                // A chain ending in a filter qpdf leaves alone (a JPEG behind
                // Flate) is not decoded above at all: count what its leading
                // filters give, on a copy of the stream without the last one.
                auto filters = dict.getKey("/Filter");
                if (filters.isArray() && filters.getArrayNItems() > 1) {
                    auto parms = dict.getKey("/DecodeParms");
                    auto leadingFilters = QPDFObjectHandle::newArray();
                    auto leadingParms = QPDFObjectHandle::newArray();
                    for (int i = 0; i + 1 < filters.getArrayNItems(); ++i) {
                        leadingFilters.appendItem(filters.getArrayItem(i));
                        leadingParms.appendItem(parms.isArray() && i < parms.getArrayNItems() ? parms.getArrayItem(i)
                                                                                              : QPDFObjectHandle::newNull());
                    }
                    auto raw = object.getRawStreamData();
                    auto scratch = QPDFObjectHandle::newStream(
                        &pdf, std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
                    scratch.replaceStreamData(
                        std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), leadingFilters,
                        leadingParms);
                    auto leading = count(scratch);
                    if (!leading) return false;
                    used = std::max(*used, *leading);
                }
                total += *used;
                pending.push_back(dict);
            } else if (object.isDictionary()) {
                for (auto& [key, value] : object.getDictAsMap()) {
                    // Up the page tree is where the other pages are.
                    if (key != "/Parent" && key != "/P") pending.push_back(value);
                }
            } else if (object.isArray()) {
                for (auto& item : object.getArrayAsVector()) pending.push_back(item);
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int forEachPDFImage(const std::string& path, const std::function<bool(const QImage&)>& visit,
                    std::string* oversized) {
    auto bytes = readWholeFile(path);
    if (!bytes) return 0;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
        return forEachPDFImage(pdf, visit, oversized);
    } catch (const std::exception&) {
        return 0;
    }
}

int forEachPDFImage(QPDF& pdf, const std::function<bool(const QImage&)>& visit, std::string* oversized) {
    int handed = 0;
    try {
        std::set<QPDFObjGen> seen;
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        // forEachImage would leave out stencil masks, a common way to draw a QR code.
        auto isImage = [](QPDFObjectHandle object) { return object.isImage(false); };
        auto visitNew = [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
            if (image.isIndirect() && !seen.insert(image.getObjGen()).second) return;
            if (tooSmall(image)) return;
            std::optional<QImage> pixels;
            try {
                pixels = decodePdfImage(image);
            } catch (const PdfImageTooLarge& tooLarge) {
                if (oversized && oversized->empty()) *oversized = tooLarge.message();
                return;
            } catch (const std::exception&) {
                return;  // one damaged image does not hide the others
            }
            if (!pixels || pixels->width() < kMinQRImageSide || pixels->height() < kMinQRImageSide) return;
            ++handed;
            if (!visit(*pixels)) throw StopWalk{};
        };
        for (auto& page : pages) page.forEachXObject(true, visitNew, isImage);
        // Inline images (BI ... ID ... EI in a content stream) become image
        // XObjects of this call's own copy of the document, so they are decoded
        // and limited exactly like the others. They come second: finding them
        // means reading every content stream, which the usual invoice, whose
        // QR code is an XObject, never needs.
        for (auto& page : pages) {
            try {
                page.externalizeInlineImages(0, false);
            } catch (const std::exception&) {
                continue;  // a damaged content stream keeps its inline images
            }
            page.forEachXObject(true, visitNew, isImage);
        }
    } catch (const StopWalk&) {
    } catch (const std::exception&) {
        // Unreadable or damaged part-way: keep what was handed over.
    }
    return handed;
}

std::vector<QImage> scanPDFImages(const std::string& path) {
    std::vector<QImage> images;
    forEachPDFImage(path, [&](const QImage& image) {
        images.push_back(image);
        return true;
    });
    return images;
}

}  // namespace xh
