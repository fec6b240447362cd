#pragma once
// The local exchange over real TLS on 127.0.0.1 for one test, with the service settings (REST
// and stream host, the extra trusted CA) pointed at it for as long as it lives. The certificates
// are made once per test process. By default its streams are quiet: tests push what they need.
// The same process serves the World page's map files and forecast route (point_world_services_at).
#include <memory>

#include "shell/service_config.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/sim_world_routes.h"
#include "tools/exchange-sim/test_certs.h"

// A configuration whose streams send only what the test pushes.
inline ExchangeSimConfig quiet_exchange_config() {
  ExchangeSimConfig config;
  config.kline_rate = 0;
  config.ticker_rate = 0;
  config.depth_rate = 0;
  return config;
}

// Points the REST and stream hosts at `sim` and trusts the test CA.
inline void point_services_at(const ExchangeSim& sim) {
  ServiceConfig services;
  services.rest_host = sim.host();
  services.stream_host = sim.host();
  services.extra_ca_file = process_test_certs().ca_file;
  set_service_config(services);
}

class LocalExchange {
 public:
  // Starts the exchange with `config` (its certificate and key are filled in).
  explicit LocalExchange(ExchangeSimConfig config = quiet_exchange_config()) {
    const TestCerts& certs = process_test_certs();
    if (!certs.ok) return;
    config.cert_file = certs.cert_file;
    config.key_file = certs.key_file;
    sim_ = std::make_unique<ExchangeSim>(config);
    if (!sim_->start()) return;
    point_services_at(*sim_);
    ok_ = true;
  }
  ~LocalExchange() {
    if (sim_) sim_->stop();
    set_service_config(ServiceConfig{});
  }
  LocalExchange(const LocalExchange&) = delete;
  LocalExchange& operator=(const LocalExchange&) = delete;

  // The certificates were made and the exchange listens.
  bool ok() const { return ok_; }
  ExchangeSim& sim() { return *sim_; }
  ExchangeSim* operator->() { return sim_.get(); }

 private:
  std::unique_ptr<ExchangeSim> sim_;
  bool ok_ = false;
};

// Points the map host and the forecast service at `sim` too (the files it serves come from its
// config's map_data_dir) and trusts the test CA.
inline void point_world_services_at(const ExchangeSim& sim) {
  ServiceConfig services;
  services.rest_host = sim.host();
  services.stream_host = sim.host();
  services.weather_host = sim.host();
  services.map_host = sim.host();
  services.countries_path = std::string(kSimMapPrefix) + "ne_110m_admin_0_countries.geojson";
  services.places_path = std::string(kSimMapPrefix) + "ne_110m_populated_places.geojson";
  services.extra_ca_file = process_test_certs().ca_file;
  set_service_config(services);
}
