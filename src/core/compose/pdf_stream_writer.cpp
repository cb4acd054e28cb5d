/*
 * Builds a PDF in one string and notes the byte offset at which each object starts, which finish()
 * turns into the cross-reference table. Copying works through a queue: serialize() gives every
 * newly met reference an output number and queues its target, and copy() runs until the queue is
 * empty. Object ids are unique only within one source, so beginSource() has to come before copying
 * from another document. finish() comes last and once, because it moves the buffer out.
 */
#include "compose/pdf_stream_writer.h"

#include <qpdf/Pl_String.hh>

#include <cstdio>
#include <stdexcept>

#include "base/composed_marker.h"

namespace xh::compose {
namespace {

// Following a page reference would drag in its /Parent and through it the source's whole page
// tree.
bool isPageTreeNode(QPDFObjectHandle value) {
    if (!value.isDictionary()) return false;
    auto type = value.getKey("/Type");
    return type.isName() && (type.getName() == "/Page" || type.getName() == "/Pages");
}

}  // namespace

PdfStreamWriter::PdfStreamWriter(std::size_t expectedSize) {
    out_.reserve(expectedSize + 65536);
    out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // The index is the object number, so the first object begun afterwards gets number 3.
    offsets_ = {0, 0, 0};  // numbers 1 and 2 are written by finish()
}

void PdfStreamWriter::beginSource() { copied_.clear(); }

int PdfStreamWriter::beginObject() {
    offsets_.push_back(0);
    return beginObject(static_cast<int>(offsets_.size() - 1));
}

// The number must already have its slot in offsets_. The offset is taken before the header is
// appended, because the table must point at the number itself.
int PdfStreamWriter::beginObject(int number) {
    offsets_[number] = out_.size();
    out_ += std::to_string(number);
    out_ += " 0 obj\n";
    return number;
}

void PdfStreamWriter::endObject() { out_ += "\nendobj\n"; }

int PdfStreamWriter::copy(QPDFObjectHandle object) {
    auto known = copied_.find(object.getObjGen());
    if (known != copied_.end()) return known->second;
    offsets_.push_back(0);
    int number = static_cast<int>(offsets_.size() - 1);
    // Registered before anything is written, so an object that refers back to itself finds this
    // number instead of being queued again.
    copied_.emplace(object.getObjGen(), number);
    pending_.emplace_back(object, number);
    while (!pending_.empty()) {
        // Taken out by value and removed first, since writeCopied() may push to pending_ and move
        // its elements. The explicit queue also keeps long reference chains off the call stack.
        auto [next, n] = pending_.back();
        pending_.pop_back();
        writeCopied(next, n);
    }
    return number;
}

std::string PdfStreamWriter::serialize(QPDFObjectHandle value, bool itself) {
    if (value.isIndirect() && !itself) {
        if (value.isNull() || isPageTreeNode(value)) return "null";
        auto og = value.getObjGen();
        auto known = copied_.find(og);
        if (known != copied_.end()) return std::to_string(known->second) + " 0 R";
        offsets_.push_back(0);
        int number = static_cast<int>(offsets_.size() - 1);
        copied_.emplace(og, number);
        pending_.emplace_back(value, number);
        return std::to_string(number) + " 0 R";
    }
    if (value.isDictionary()) {
        std::string text = "<<";
        for (auto& [key, item] : value.getDictAsMap()) {
            // Keys come back from qpdf decoded; unparse() escapes special characters again, so a
            // space becomes #20.
            text += QPDFObjectHandle::newName(key).unparse();
            text += ' ';
            text += serialize(item);
            text += ' ';
        }
        return text + ">>";
    }
    if (value.isArray()) {
        std::string text = "[";
        for (auto& item : value.getArrayAsVector()) {
            text += serialize(item);
            text += ' ';
        }
        return text + "]";
    }
    return value.unparse();
}

void PdfStreamWriter::writeCopied(QPDFObjectHandle object, int number) {
    if (!object.isStream()) {
        // An indirect number, string or name needs unparseResolved(), because unparse() would give
        // a reference with the source's numbering.
        std::string text = object.isDictionary() || object.isArray() ? serialize(object, true) : object.unparseResolved();
        beginObject(number);
        out_ += text;
        endObject();
        return;
    }
    std::string data;
    Pl_String sink("stream data", nullptr, data);
    // With no decoding the bytes still match the /Filter and /DecodeParms copied below.
    if (!object.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false)) {
        throw std::runtime_error("无法读取对象 " + object.getObjGen().unparse(' ') + " 的数据");
    }
    std::string dict = "<<";
    for (auto& [key, item] : object.getDict().getDictAsMap()) {
        // The length is counted from the bytes actually read; copying the source's entry could
        // also queue a separate number object for nothing.
        if (key == "/Length") continue;
        dict += QPDFObjectHandle::newName(key).unparse();
        dict += ' ';
        dict += serialize(item);
        dict += ' ';
    }
    dict += "/Length " + std::to_string(data.size()) + ">>";
    beginObject(number);
    out_ += dict;
    out_ += "\nstream\n";
    out_ += data;
    out_ += "\nendstream";
    endObject();
}

int PdfStreamWriter::writeStream(const std::string& dict, const std::string& data) {
    int number = beginObject();
    out_ += "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    out_ += data;
    out_ += "\nendstream";
    endObject();
    return number;
}

void PdfStreamWriter::writePage(const std::string& dict) {
    // The order of these calls is the page order, as finish() lists pages_ as it stands.
    pages_.push_back(beginObject());
    out_ += "<< /Type /Page /Parent 2 0 R " + dict + " >>";
    endObject();
}

std::string PdfStreamWriter::finish() {
    beginObject(2);
    out_ += "<< /Type /Pages /Kids [";
    for (int page : pages_) out_ += std::to_string(page) + " 0 R ";
    out_ += "] /Count " + std::to_string(pages_.size()) + " >>";
    endObject();
    beginObject(1);
    out_ += "<< /Type /Catalog /Pages 2 0 R >>";
    endObject();
    // Last before the table, where the intake looks for it: the mark that
    // tells this program its own print files from invoices.
    int info = beginObject();
    out_ += "<< " + composedInfoEntries() + " >>";
    endObject();

    std::size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f\r\n";
    char entry[32];
    for (std::size_t n = 1; n < offsets_.size(); ++n) {
        // Table entries must be exactly 20 bytes, line end included, because readers find them by
        // multiplication. The file header takes 15 bytes, so the first object written gets
        // 0000000015.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offsets_[n]);
        out_ += entry;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
}

}  // namespace xh::compose
