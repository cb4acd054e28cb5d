#pragma once
// Signs PDFs for tests the way signing tools do: an incremental update adds
// a signature field with a /ByteRange placeholder and a zero-filled
// /Contents hex string, the ranges around that string are filled in, and the
// signature over them is written into the string. Also writes hand-made
// incremental updates, for files changed after signing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_pki.h"

namespace xh::test {

struct PdfSignOptions {
    // adbe.pkcs7.detached, ETSI.CAdES.detached, adbe.pkcs7.sha1,
    // adbe.x509.rsa_sha1; any other is written as given, with a detached CMS.
    std::string subFilter = "adbe.pkcs7.detached";
    std::string digest = "SHA256";                      // "SM3" for SM2 signers
    std::string date = "D:20190508101112+08'00'";       // /M
    std::string signingTime = "20190508021112Z";        // the CMS attribute
    bool includeCertificate = true;                     // in the CMS, or /Cert for adbe.x509.rsa_sha1
    bool cutValue = false;                              // writes only the first half of the signature data
    std::size_t reserved = 8192;                        // bytes the /Contents string holds
    std::string fieldName = "Signature1";
    // Sees the correct /ByteRange and may change it before it is written and signed.
    std::function<void(std::array<std::int64_t, 4>&)> adjustRange;
};

struct SignedPdf {
    std::string bytes;
    std::size_t contentsBegin = 0;  // the '<' of the /Contents string
    std::size_t contentsEnd = 0;    // just after its '>'
    std::size_t valueSize = 0;      // bytes of signature data at the start of the string
};

SignedPdf signPdf(const std::string& pdf, const TestSigner& signer, const PdfSignOptions& options = {});

// An object written by an incremental update: `body` is its text between
// "N 0 obj" and "endobj".
struct PdfObjectText {
    int number = 0;
    std::string body;
};

// A stream object's body, its /Length set: `entries` are the dictionary's other entries.
std::string streamBody(const std::string& entries, const std::string& data);

// Appends one update section (objects, cross-reference table, trailer with
// /Prev) to `pdf`. `trailerEntries` are added to the trailer (e.g. an /Info).
std::string appendUpdate(const std::string& pdf, const std::vector<PdfObjectText>& objects,
                         const std::string& trailerEntries = "");

// Where the things a test changes are, as qpdf reads the file.
struct PdfLayout {
    int nextObject = 0;          // the trailer's /Size
    int root = 0;
    std::string rootBody;        // the catalog's dictionary, references kept
    int firstPage = 0;
    std::string firstPageBody;   // its dictionary, references kept
    int firstPageContents = 0;   // its content stream (0 when not one indirect stream)
    std::string firstPageContentData;
};
PdfLayout pdfLayout(const std::string& pdf);

// Every object of the file as it reads now (streams by their dictionary).
std::vector<PdfObjectText> pdfObjects(const std::string& pdf);

}  // namespace xh::test
