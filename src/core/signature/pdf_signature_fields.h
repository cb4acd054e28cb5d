#pragma once
// The signature fields of a PDF as qpdf reads it: the interactive form's
// fields and their kids, and the widget annotations of the pages (a field
// missing from the form still signs), each with its value dictionary.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace xh::sig {

struct PdfSignatureField {
    QPDFObjectHandle value;  // the signature dictionary (/V)
    // The indirect object whose text holds the dictionary: the dictionary
    // itself, or the field it is written inside.
    QPDFObjGen holder;
    std::string name;  // the field's /T, as text
};

// Every signed signature field once (fields without /V are not signed yet);
// bounded in depth and count, never throws.
std::vector<PdfSignatureField> findSignatureFields(QPDF& pdf);

}  // namespace xh::sig
