#pragma once
// Writes a PDF object by object into memory. The sheets of a large batch are
// never held as one qpdf document: each source's objects are written out as
// they are copied, and the source can be closed right after.
#include <map>
#include <string>
#include <vector>

#include "compose/pdf_support.h"

namespace xh::compose {

class PdfStreamWriter {
public:
    // Object 1 is the catalog and object 2 the page tree, written by finish().
    explicit PdfStreamWriter(std::size_t expectedSize);

    // Starts copying from another open document; objects are shared only
    // within one source.
    void beginSource();
    // Writes `object` (indirect, of the current source) and everything it
    // refers to, once each, and gives its number in the output. Stream data
    // goes out as stored (decrypted, never decoded). Page and page-tree
    // objects are not followed: a reference to one becomes null.
    int copy(QPDFObjectHandle object);

    // Writes a stream made here: `dict` is the dictionary's inside, without
    // /Length.
    int writeStream(const std::string& dict, const std::string& data);
    // Writes a page into the page tree: `dict` is the inside of its
    // dictionary, without /Type and /Parent.
    void writePage(const std::string& dict);

    // Writes the page tree, the catalog, the cross-reference table and the
    // trailer, and hands over the bytes.
    std::string finish();

private:
    int beginObject();
    int beginObject(int number);
    void endObject();
    // PDF syntax for a value; an indirect one becomes a reference (and is
    // queued for writing) unless `itself` asks for its own value.
    std::string serialize(QPDFObjectHandle value, bool itself = false);
    void writeCopied(QPDFObjectHandle object, int number);

    std::string out_;
    std::vector<std::size_t> offsets_;  // by object number; 0 for number 0
    std::map<QPDFObjGen, int> copied_;
    std::vector<std::pair<QPDFObjectHandle, int>> pending_;
    std::vector<int> pages_;
};

}  // namespace xh::compose
