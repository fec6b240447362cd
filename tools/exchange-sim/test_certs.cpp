#include "tools/exchange-sim/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "shell/files.h"
#include "shell/format.h"
#include "shell/platform.h"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Each call makes a fresh EC key on the P-256 curve; a null result is caught by make_test_certs.
KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Parses `value` in OpenSSL's extension config syntax and adds it to cert. The context names both
// issuer and subject so that the key-identifier extensions can find the keys they need. Returns
// false when the value can't be parsed or added.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the local extension is freed whether or not the add worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `cn`, signed by issuer_key (issuer == nullptr: self-signed).
CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                  const char* san, long serial) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return cert;
  // Version value 2 means an X.509 v3 certificate, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until 30 days after (60*60*24*30 = 2,592,000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vexalon test"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate is its own signer, so its issuer name equals its subject name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  // A CA may sign certificates and revocation lists; a leaf is marked non-CA and limited to TLS
  // server use.
  if (ca) {
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  ok = ok && add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Only CA-signed certificates get an authority key identifier, taken from the subject key
  // identifier the CA received when it was made.
  if (issuer) ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (san) ok = ok && add_ext(cert.get(), signer, NID_subject_alt_name, san);
  // Signed with the issuer's key, or with the certificate's own key when it is self-signed. Any
  // failed extension or signature resets the pointer, so callers see null.
  if (!ok || X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) <= 0) cert.reset();
  return cert;
}

// Returns the certificate's PEM text through a memory BIO; it is empty when the BIO can't be made
// or the write fails.
std::string cert_pem(X509* cert) {
  std::string out;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The BIO's memory has no terminating NUL and belongs to the BIO, so exactly n bytes are
    // copied before BIO_free.
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

// The private key is written unencrypted, with no cipher and no passphrase.
std::string key_pem(EVP_PKEY* key) {
  std::string out;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

}  // namespace

// A slash is added only when missing, so "certs" and "certs/" both give "certs/ca.pem"; an empty
// dir gives bare file names.
TestCerts test_cert_paths(const std::string& dir) {
  TestCerts c;
  c.dir = dir;
  std::string d = dir;
  if (!d.empty() && d.back() != '/') d += '/';
  c.ca_file = d + "ca.pem";
  c.cert_file = d + "server.pem";
  c.key_file = d + "server.key";
  c.wrong_name_cert_file = d + "wrong-name.pem";
  c.wrong_name_key_file = d + "wrong-name.key";
  c.self_signed_cert_file = d + "self-signed.pem";
  c.self_signed_key_file = d + "self-signed.key";
  return c;
}

// On any failure the paths are still filled but ok stays false, and files written before the
// failure remain.
TestCerts make_test_certs(const std::string& dir) {
  TestCerts c = test_cert_paths(dir);
  if (!make_dirs(dir)) {
    std::fprintf(stderr, "[TestCerts] can't create %s\n", dir.c_str());
    return c;
  }
  KeyPtr ca_key = new_key(), server_key = new_key(), wrong_key = new_key(), self_key = new_key();
  if (!ca_key || !server_key || !wrong_key || !self_key) {
    std::fprintf(stderr, "[TestCerts] key generation failed\n");
    return c;
  }
  // Both localhost certificates carry the host name and the loopback address as subject
  // alternative names.
  const char* good_san = "DNS:localhost,IP:127.0.0.1";
  // Serials 1 to 4 give each certificate its own serial.
  CertPtr ca = make_cert(ca_key.get(), "Vexalon throw-away test CA", nullptr, nullptr, true, nullptr, 1);
  if (!ca) {
    std::fprintf(stderr, "[TestCerts] CA certificate failed\n");
    return c;
  }
  CertPtr server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false, good_san, 2);
  CertPtr wrong = make_cert(wrong_key.get(), "wrong-name.invalid", ca.get(), ca_key.get(), false,
                            "DNS:wrong-name.invalid", 3);
  CertPtr self = make_cert(self_key.get(), "localhost", nullptr, nullptr, false, good_san, 4);
  if (!server || !wrong || !self) {
    std::fprintf(stderr, "[TestCerts] server certificate failed\n");
    return c;
  }
  // Writing stops at the first failure; the three private key files are given mode 0600.
  bool ok = write_file_atomic(c.ca_file, cert_pem(ca.get())) &&
            write_file_atomic(c.cert_file, cert_pem(server.get())) &&
            write_file_atomic(c.key_file, key_pem(server_key.get()), 0600) &&
            write_file_atomic(c.wrong_name_cert_file, cert_pem(wrong.get())) &&
            write_file_atomic(c.wrong_name_key_file, key_pem(wrong_key.get()), 0600) &&
            write_file_atomic(c.self_signed_cert_file, cert_pem(self.get())) &&
            write_file_atomic(c.self_signed_key_file, key_pem(self_key.get()), 0600);
  if (!ok) std::fprintf(stderr, "[TestCerts] can't write the certificates into %s\n", dir.c_str());
  c.ok = ok;
  return c;
}

namespace {

// Owns the process's set: the constructor makes it, and the destructor removes the whole folder,
// ignoring errors.
struct ProcessCerts {
  ProcessCerts() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // The process id plus a random number of up to six digits gives a separate folder name for
    // each process.
    auto dir = base / ("vx-exchange-sim-certs-" + std::to_string(::getpid()) + "-" + std::to_string(random_id() % 1000000));
    certs = make_test_certs(dir.string());
  }
  ~ProcessCerts() {
    std::error_code ec;
    std::filesystem::remove_all(certs.dir, ec);
  }
  TestCerts certs;
};

}  // namespace

// The function-local static is built once, on the first call even when threads race, and destroyed
// at normal exit.
const TestCerts& process_test_certs() {
  static ProcessCerts made;
  return made.certs;
}
