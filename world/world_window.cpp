#include "world/world_window.h"

#include <system_error>
#include <utility>

#include "shell/service_config.h"
#include "world/geojson_reader.h"
#include "world/weather.h"

namespace {

// The body of a 200 reply, or nothing.
std::optional<std::string> fetch_body(const std::string& host, const std::string& target, const HttpsGetOptions& options) {
  HttpsReply reply = https_get(parse_host_port(host), target, options);
  if (!reply.ok || reply.status != 200) return std::nullopt;
  return std::move(reply.body);
}

}  // namespace

WorldWindow::WorldWindow() {
  for (HttpsGetOptions* options : {&map_options, &weather_options}) {
    options->keep_going = &keep_going_;
    options->interrupt = &stop_;
  }
}

WorldWindow::~WorldWindow() {
  keep_going_.store(false);
  stop_.interrupt();
  if (loader_.joinable()) loader_.join();
  std::thread last_request;
  {
    std::lock_guard lock(data_mutex);
    last_request = std::move(weather_thread_);
  }
  if (last_request.joinable()) last_request.join();
}

bool WorldWindow::load_map_data() {
  if (loader_.joinable() || loaded.load()) return true;
  try {
    loader_ = std::thread(&WorldWindow::fetch_map_data, this);
    return true;
  } catch (const std::system_error&) {
    loaded.store(true);
    return false;
  }
}

void WorldWindow::fetch_map_data() {
  try {
    const ServiceConfig services = service_config();
    // The second download runs whatever the first one's outcome.
    if (auto text = fetch_body(services.map_host, services.countries_path, map_options)) parse_countries(*text);
    if (auto text = fetch_body(services.map_host, services.places_path, map_options)) parse_places(*text);
  } catch (const std::exception&) {
    // Out of memory or the like: the map keeps whatever was read.
  }
  loaded.store(true);
}

void WorldWindow::parse_countries(const std::string& text) {
  std::vector<Country> read;
  std::vector<MapSegment> edges;
  if (!read_countries(text, read, edges).parsed) return;
  std::lock_guard lock(data_mutex);
  countries = std::move(read);
  segments = std::move(edges);
}

void WorldWindow::parse_places(const std::string& text) {
  std::vector<Place> read;
  if (!read_places(text, read).parsed) return;
  std::lock_guard lock(data_mutex);
  places = std::move(read);
}

bool WorldWindow::weather_running() const {
  std::lock_guard lock(data_mutex);
  return weather.busy;
}

void WorldWindow::update_weather(double lat, double lon) {
  std::lock_guard lock(data_mutex);
  if (weather.busy) return;
  weather.busy = true;
  weather.valid = false;
  // The previous request has cleared weather.busy as its last step: this join returns at once.
  if (weather_thread_.joinable()) weather_thread_.join();
  try {
    weather_thread_ = std::thread(&WorldWindow::fetch_weather, this, lat, lon);
  } catch (const std::system_error&) {
    weather.busy = false;  // a later click tries again
  }
}

void WorldWindow::fetch_weather(double lat, double lon) {
  // Clears weather.busy on every way out, so that a later click can fetch again.
  struct ClearBusy {
    WorldWindow& window;
    ~ClearBusy() {
      std::lock_guard lock(window.data_mutex);
      window.weather.busy = false;
    }
  } clear_busy{*this};

  std::optional<WeatherReply> reply;
  try {
    const std::string host = service_config().weather_host;
    if (auto body = fetch_body(host, weather_target(lat, lon), weather_options)) reply = parse_weather_reply(*body);
  } catch (const std::exception&) {
    reply.reset();  // out of memory or the like: "Weather unavailable"
  }
  if (!reply) return;
  std::lock_guard lock(data_mutex);
  weather.store(*reply);
}
