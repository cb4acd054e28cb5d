#pragma once
// The cryptography every signature format shares: certificates, digests and
// signature values (RSA PKCS#1 v1.5 and SM2 with the standard default user
// ID "1234567812345678"), through OpenSSL 3. Inputs are untrusted bytes:
// nothing here throws or reads outside them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct x509_st X509;

namespace xh::sig {

using Certificate = std::shared_ptr<X509>;

// A DER X.509 certificate; nothing when the bytes are not one.
Certificate parseCertificate(std::string_view der);
// The subject's common name, else its organisation, else the whole subject (UTF-8).
std::string certificateSigner(const X509* cert);

// Digests by name: "SM3", "SHA1", "SHA256", "SHA384", "SHA512", "MD5"; also
// their dotted OIDs. Nothing for an unknown name.
std::optional<std::string> digest(std::string_view algorithm, std::string_view data);
// The canonical name ("SM3", "SHA256", ...) of a name or dotted OID, or "".
std::string digestNameOf(std::string_view nameOrOid);

enum class Verify { Good, Bad, Unsupported };

// Whether `signature` is the certificate key's signature over `data` hashed
// with `digestAlgorithm` (a name digestNameOf knows). RSA: PKCS#1 v1.5;
// SM2 and ECDSA: a DER (r, s) value, SM2 with the default user ID.
// Unsupported for another key type or digest, with the reason in `why`.
Verify verifySignature(const X509* cert, std::string_view digestAlgorithm, std::string_view data,
                       std::string_view signature, std::string* why = nullptr);

// "RSA-SHA1", "SM2-SM3", "ECDSA-SHA256": the name shown for a key and digest.
std::string algorithmName(const X509* cert, std::string_view digestAlgorithm);

}  // namespace xh::sig
