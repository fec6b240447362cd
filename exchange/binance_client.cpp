#include "exchange/binance_client.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "exchange/connection_lease.h"
#include "exchange/depth_queue.h"
#include "exchange/minute_catch_up.h"
#include "exchange/exchange_clock.h"
#include "market/request_weights.h"
#include "exchange/signing.h"
#include "exchange/stream_message.h"
#include "net/wait.h"
#include "shell/redraw.h"
#include "shell/service_config.h"

BinanceClient::BinanceClient()
    : exchange_clock(std::make_shared<ExchangeClock>()),
      catch_ups(std::make_unique<CatchUpQueue>()),
      wake_waits(std::make_unique<WaitInterrupt>()),
      signed_connection(std::make_unique<RestConnection>()),
      depth_queue(std::make_unique<DepthQueue>()),
      stream_reader(std::make_unique<StreamMessageReader>()),
      pool(std::make_unique<Core::ThreadPool>(4)) {
  for (int i = 0; i < 4; ++i) rest_pool.push_back(std::make_unique<RestConnection>());
  // The exchange counts request weight per minute of its own clock.
  auto exchange_time = [clock = exchange_clock] { return clock->now_ms(); };
  rest_budget.set_clock(exchange_time);
  stream_budget.set_clock(exchange_time);
}

BinanceClient::~BinanceClient() {
  stop();
  {
    // From here on spawn refuses: a task that saw the client running (a pool worker, a thread
    // about to end) could otherwise start a thread after this wait, on a client being destroyed.
    std::unique_lock lock(spawned_mutex);
    spawn_refused = true;
    spawned_cond.wait(lock, [this] { return spawned_running == 0; });
  }
  pool.reset();
}

bool BinanceClient::spawn(std::function<void()> work) {
  {
    std::lock_guard lock(spawned_mutex);
    if (spawn_refused) return false;
    ++spawned_running;
  }
  auto finished = [this] {
    std::lock_guard lock(spawned_mutex);
    --spawned_running;
    spawned_cond.notify_all();
  };
  try {
    int failing = failing_thread_starts.load();
    while (failing > 0 && !failing_thread_starts.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([work = std::move(work), finished] {
      try {
        work();
      } catch (...) {
      }
      request_redraw();  // a history page, an account sync or a book snapshot may be in now
      finished();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    finished();  // no thread could be started: the work is dropped like any failed background job
    return false;
  }
}

void BinanceClient::stop() {
  running = false;
  resubscribe = true;
  wake_waits->interrupt();
  {
    std::lock_guard lock(clock_reading_mutex);  // orders the flag before a waiter's next look
  }
  clock_reading_ended.notify_all();
}

void BinanceClient::request_resubscribe() {
  resubscribe = true;
  wake_waits->interrupt();
}

std::unique_ptr<RestConnection> BinanceClient::acquire_connection() {
  std::unique_lock lock(pool_mutex);
  // Four calls stuck on a silent server would otherwise hold every later call for good.
  if (!pool_cond.wait_for(lock, rest_timeout, [this] { return !rest_pool.empty(); })) return nullptr;
  // The most recently returned connection is the one most likely still open: reuse it first.
  auto connection = std::move(rest_pool.back());
  rest_pool.pop_back();
  return connection;
}

void BinanceClient::release_connection(std::unique_ptr<RestConnection> connection) {
  {
    std::lock_guard lock(pool_mutex);
    rest_pool.push_back(std::move(connection));
  }
  pool_cond.notify_one();
}

std::string BinanceClient::rest_endpoint() {
  std::lock_guard lock(account_mutex);
  return rest_host.empty() ? service_config().rest_host : rest_host;
}

std::string BinanceClient::stream_endpoint() {
  std::lock_guard lock(account_mutex);
  return stream_host.empty() ? service_config().stream_host : stream_host;
}

bool BinanceClient::public_get(ConnectionLease& connection, const std::string& target, HttpResponse& out) {
  if (!connection) return false;
  HostPort endpoint = parse_host_port(rest_endpoint());
  if (!rest_budget.allow(request_weight(target))) return false;
  if (!connection->ensure_connected(endpoint, rest_timeout, &running, wake_waits.get())) return false;
  out = connection->request("GET", target, {}, rest_timeout, &running, wake_waits.get());
  rest_budget.note_reply(out.status, header_value(out, "Retry-After"), header_value(out, "X-MBX-USED-WEIGHT-1M"));
  return true;
}

std::string BinanceClient::network_notice() const {
  for (const RequestBudget* b : {&rest_budget, &stream_budget}) {
    std::string n = b->notice();
    if (!n.empty()) return n;
  }
  std::lock_guard lock(backoff_mutex);
  return backoff_notice;
}

std::string BinanceClient::sign(const std::string& query) {
  std::string key;
  {
    std::lock_guard lock(account_mutex);
    key = secret;
  }
  return hmac_sha256_hex(key, query);
}

namespace {
// The exchange refused a signed request for its timestamp: ahead of its clock, or older than the
// request's window.
bool refused_for_timestamp(const HttpResponse& res) {
  if (res.status != 400) return false;
  auto body = nlohmann::json::parse(res.body, nullptr, false);
  if (!body.is_object()) return false;
  auto code = body.find("code");
  return code != body.end() && code->is_number_integer() && code->get<int64_t>() == -1021;
}
}  // namespace

HttpResponse BinanceClient::signed_request(const std::string& verb, const std::string& path,
                                           const std::string& query) {
  // The request's timestamp is judged by the exchange's clock: a due reading is taken in the
  // background, and this request goes by the one there is.
  const auto started = std::chrono::steady_clock::now();
  refresh_exchange_clock();
  std::lock_guard signed_lock(signed_mutex);
  std::string key;
  {
    std::lock_guard lock(account_mutex);
    key = api_key;
  }
  HostPort endpoint = parse_host_port(rest_endpoint());
  auto send = [&]() -> HttpResponse {
    if (!rest_budget.allow(request_weight(path + "?" + query))) return {};
    if (!signed_connection->ensure_connected(endpoint, rest_timeout, &running, wake_waits.get())) return {};
    try {
      std::string full = query;
      if (!full.empty()) full += "&";
      full += "timestamp=" + std::to_string(exchange_clock->now_ms());
      full += "&signature=" + sign(full);
      HttpResponse res =
          signed_connection->request(verb, path + "?" + full, {{"X-MBX-APIKEY", key}}, rest_timeout, &running,
                                     wake_waits.get());
      rest_budget.note_reply(res.status, header_value(res, "Retry-After"),
                             header_value(res, "X-MBX-USED-WEIGHT-1M"));
      if (res.status != 200) signed_connection->mark_broken();
      return res;
    } catch (...) {
      signed_connection->mark_broken();
      return {};
    }
  };
  HttpResponse res = send();
  // The machine's clock moved since the exchange's time was read (set by hand, corrected by the
  // system), or it was not read yet: a reading sent after the refusal, waited for within the
  // call's bound, and the request sent once more.
  if (refused_for_timestamp(res) && wait_exchange_clock(refresh_exchange_clock(true), started + rest_timeout))
    res = send();
  return res;
}

void BinanceClient::notify_runner() {
  if (wake_runner) wake_runner();
}

void BinanceClient::forget_orders(const std::vector<std::pair<std::string, int64_t>>& pairs) {
  if (!forget_order) return;
  for (const auto& [name, id] : pairs) forget_order(name, id);
}

void BinanceClient::snapshot_prices() {
  std::lock_guard lock(ticker_mutex);
  price_snapshot = ticker_map;
}

std::vector<std::string> BinanceClient::balance_assets() {
  std::lock_guard lock(account_mutex);
  std::vector<std::string> out;
  out.reserve(balances.size());
  for (const auto& b : balances) out.push_back(b.asset);
  return out;
}
