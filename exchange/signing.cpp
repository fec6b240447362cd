/*
 * Computes an HMAC-SHA256 with OpenSSL's one-shot HMAC call and writes the digest as lower-case
 * hex, two digits per byte, high nibble first.
 */
#include "exchange/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const unsigned char empty = 0;
  // An empty view may hold a null pointer, so the address of a static byte is passed instead while
  // the length given stays zero.
  const void* key_bytes = key.empty() ? &empty : static_cast<const void*>(key.data());
  const unsigned char* data_bytes = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), data_bytes, data.size(), digest, &length);
  static const char hex[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  return out;
}
