#pragma once
// Client-side TLS settings shared by the REST connections and the stream. Production trust is the
// system's roots; the configured extra CA file is added on top (tests), never replacing them.
#include <string>

struct ssl_ctx_st;
struct ssl_st;

// TLS 1.2 as minimum and maximum, compression off, peer verification on.
void configure_client_tls(ssl_ctx_st* ctx);

// Server name indication (not for address literals) and the name the certificate must carry.
// False when either can't be set.
bool set_peer_name(ssl_st* ssl, const std::string& host);
