#pragma once
// The World page's object: the map data downloaded once in the background (country shapes,
// their edges, the populated places), the view's zoom and pan, the selected place and the
// weather of the last place asked for.
//
// Threads: the loader (one, started by load_map_data, joined by the destructor), one weather
// thread at a time (update_weather), and the UI thread that draws. data_mutex guards the lists
// and the weather fields; the readers parse outside it and swap their lists in under it, so the
// page never sees a half-built list. The destructor ends any download still running and joins.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/https_get.h"
#include "world/map_data.h"
#include "world/map_view.h"
#include "world/weather.h"

struct AppState;

// Largest map file accepted (the countries file is some 0.7 MB) and largest weather reply.
inline constexpr size_t kMapDataMaxBody = 32u << 20;
inline constexpr size_t kWeatherMaxBody = 64u << 10;

class WorldWindow {
 public:
  WorldWindow();  // starts nothing: start-up calls load_map_data
  ~WorldWindow();
  WorldWindow(const WorldWindow&) = delete;
  WorldWindow& operator=(const WorldWindow&) = delete;

  // Starts the loader thread: both files are fetched from the configured map host, read, and
  // `loaded` set whatever the outcome. Later calls do nothing. False when the thread could not
  // be started (then `loaded` is set at once: the page shows an empty map, never waits forever).
  bool load_map_data();

  // Readers of the downloaded text: a document that is not JSON changes nothing; one read in
  // part keeps what was read (see read_countries, read_places).
  void parse_countries(const std::string& text);
  void parse_places(const std::string& text);

  // Starts one weather request for the place unless one runs (the click is then dropped). UI
  // thread; may be called with data_mutex held.
  void update_weather(double lat, double lon);

  // The page (drawing code, defined with the views).
  void render(AppState& state);

  bool is_loaded() const { return loaded.load(); }
  bool weather_running() const;

  // Set by the shell at start-up: the "loading.png" strip (0 = none).
  uint32_t loading_texture = 0;
  int32_t loading_width = 0;
  int32_t loading_height = 0;

  // How the downloads are bounded (tests shorten the deadlines).
  HttpsGetOptions map_options{std::chrono::seconds(30), kMapDataMaxBody};
  HttpsGetOptions weather_options{std::chrono::seconds(30), kWeatherMaxBody};

  // UI thread only.
  MapView view;
  int32_t selected_place = -1;  // index into places; -1 = none

  // Guarded by data_mutex.
  WeatherState weather;
  std::vector<Country> countries;
  std::vector<Place> places;
  std::vector<MapSegment> segments;
  mutable std::recursive_mutex data_mutex;

  std::atomic<bool> loaded{false};  // the loader has finished, whatever its outcome

 private:
  void fetch_map_data();
  void fetch_weather(double lat, double lon);

  std::atomic<bool> keep_going_{true};  // false ends every download still running...
  WaitInterrupt stop_;                   // ...at once, once this is interrupted
  std::thread loader_;
  std::thread weather_thread_;  // guarded by data_mutex; finished once weather.busy is false
};
