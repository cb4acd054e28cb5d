#pragma once
// CMS / PKCS#7 SignedData (RFC 5652; GB/T 35275 with SM2 and SM3), as PDF
// signatures (adbe.pkcs7.detached, adbe.pkcs7.sha1, ETSI.CAdES.detached) and
// railway e-ticket OFDs carry them.
#include <string>
#include <string_view>

#include "base/signature_report.h"

namespace xh::sig {

struct CmsVerification {
    // Valid; Modified when the signed attributes' messageDigest (or the
    // encapsulated content) does not match `content`; Invalid when the
    // signature value does not verify; Unsupported with the reason.
    SignatureStatus status = SignatureStatus::Unsupported;
    std::string signer;     // the signer certificate's name
    std::string signedAt;   // the signingTime attribute, "YYYY-MM-DD HH:MM:SS" (UTC+8), or ""
    std::string algorithm;  // "RSA-SHA256", "SM2-SM3", ...
    std::string reason;
    // Unsupported because the bytes are no readable SignedData at all (a
    // damaged or cut value), as opposed to one that uses what is not checked here.
    bool malformed = false;
};

// `der`: a ContentInfo holding SignedData (trailing zero padding, as a PDF's
// /Contents has, is allowed). `content`: the signed bytes (for a detached
// signature; an encapsulated content must equal it when given). The first
// signer is checked: with signed attributes, messageDigest over `content`
// and the signature over the DER of the attributes; without, the signature
// over `content` itself.
CmsVerification verifyCmsSignedData(std::string_view der, std::string_view content);

}  // namespace xh::sig
