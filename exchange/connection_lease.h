#pragma once
// Holds one pooled REST connection for the length of a call and returns it on every way out.
// Empty when no connection came back to the pool before the request's deadline.
#include <memory>
#include <utility>

#include "exchange/binance_client.h"

class ConnectionLease {
 public:
  explicit ConnectionLease(BinanceClient& owner) : client(owner), connection(owner.acquire_connection()) {}
  ~ConnectionLease() {
    if (connection) client.release_connection(std::move(connection));
  }
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  explicit operator bool() const { return connection != nullptr; }

  RestConnection& operator*() { return *connection; }
  RestConnection* operator->() { return connection.get(); }

 private:
  BinanceClient& client;
  std::unique_ptr<RestConnection> connection;
};
