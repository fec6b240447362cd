#pragma once
// Holds one pooled REST connection for the length of a call and returns it on every way out.
#include <memory>
#include <utility>

#include "exchange/binance_client.h"

class ConnectionLease {
 public:
  explicit ConnectionLease(BinanceClient& owner) : client(owner), connection(owner.acquire_connection()) {}
  ~ConnectionLease() { client.release_connection(std::move(connection)); }
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  RestConnection& operator*() { return *connection; }
  RestConnection* operator->() { return connection.get(); }

 private:
  BinanceClient& client;
  std::unique_ptr<RestConnection> connection;
};
