/*
 * Applies the shared client settings to an OpenSSL context and sets the identity the server's
 * certificate must prove on a single connection.
 */
#include "exchange/tls_setup.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "shell/service_config.h"

void configure_client_tls(ssl_ctx_st* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_default_verify_paths(ctx);
  const std::string& extra = service_config().extra_ca_file;
  // A load failure is only reported on stderr; the system roots loaded above stay in force.
  if (!extra.empty() && SSL_CTX_load_verify_locations(ctx, extra.c_str(), nullptr) != 1)
    std::fprintf(stderr, "[BinanceClient] extra CA file could not be loaded\n");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

bool set_peer_name(ssl_st* ssl, const std::string& host) {
  if (host.empty()) return false;
  unsigned char addr[16];
  // An IPv4 or IPv6 literal is matched against the certificate's IP entries and gets no SNI; any
  // other host gets SNI and name matching, with wildcards that cover only part of a label refused.
  bool literal = inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (literal) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
  return SSL_set1_host(ssl, host.c_str()) == 1;
}
