# SM2 and SM3 (Chinese e-invoice signatures) must be in the OpenSSL the
# program links: Debian 12's OpenSSL 3.0 has both in its default provider.
include(CheckCXXSourceRuns)
set(CMAKE_REQUIRED_LIBRARIES OpenSSL::Crypto)
check_cxx_source_runs([[
#include <openssl/evp.h>
int main() {
    EVP_MD* sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    int ok = sm3 != nullptr && key != nullptr;
    EVP_MD_free(sm3);
    EVP_PKEY_free(key);
    return ok ? 0 : 1;
}]] XH_OPENSSL_HAS_SM2_SM3)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT XH_OPENSSL_HAS_SM2_SM3)
  message(FATAL_ERROR "OpenSSL lacks SM2 or SM3 (needed to verify Chinese e-invoice signatures)")
endif()
