// The World page's costs on the real Natural Earth files: reading the countries file (JSON parse,
// ring clean-up, edge counting and ear clipping of every ring, as the loader does once at start),
// and the CPU time of one page frame (NewFrame to Render, no GPU) with every layer and the
// daylight tint, at the fit zoom and zoomed in on Europe. Set VEXALON_SHARED_DATA to the folder
// holding natural-earth/ when the data is not beside the source tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/headless_gui.h"
#include "shell/app_state.h"
#include "world/geojson_reader.h"
#include "world/world_window.h"

namespace {

std::string natural_earth_file(const char* name) {
  std::filesystem::path dir = std::filesystem::path(VEXALON_SOURCE_DIR) / ".." / "shared" / "data";
  if (const char* env = std::getenv("VEXALON_SHARED_DATA")) dir = env;
  std::ifstream in(dir / "natural-earth" / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_ReadCountries(benchmark::State& state) {
  const std::string text = natural_earth_file("ne_110m_admin_0_countries.geojson");
  if (text.empty()) {
    state.SkipWithError("no Natural Earth countries file");
    return;
  }
  std::vector<Country> countries;
  std::vector<MapSegment> segments;
  for (auto _ : state) {
    read_countries(text, countries, segments);
    benchmark::DoNotOptimize(segments.data());
  }
  state.counters["countries"] = double(countries.size());
  state.counters["segments"] = double(segments.size());
}
BENCHMARK(BM_ReadCountries)->Unit(benchmark::kMillisecond);

void BM_EmptyFrame(benchmark::State& state) {
  HeadlessGui gui;
  for (auto _ : state) gui.frame([] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

// zoom 0: the fit zoom (the whole map); otherwise that zoom, centred on Paris. A place is
// selected, so the info box is drawn too.
void BM_WorldFrame(benchmark::State& state) {
  const std::string countries = natural_earth_file("ne_110m_admin_0_countries.geojson");
  const std::string places = natural_earth_file("ne_110m_populated_places.geojson");
  if (countries.empty() || places.empty()) {
    state.SkipWithError("no Natural Earth files");
    return;
  }
  HeadlessGui gui;
  WorldWindow window;
  window.parse_countries(countries);
  window.parse_places(places);
  window.loaded = true;
  for (size_t i = 0; i < window.places.size(); ++i)
    if (window.places[i].name == "Paris") window.selected_place = static_cast<int>(i);
  AppState app;
  gui.frame([&] { window.render(app); });  // fits the map
  if (state.range(0) > 0) {
    window.view.zoom = float(state.range(0));
    window.view.pan_x = window.view.pan_y = 0;
    const ScreenPoint paris = project(window.view, 48.8566, 2.3522, {0, 0}, 1);
    window.view.pan_x = 780 - paris.x;  // the middle of the 1600 x 900 screen, less the page's edges
    window.view.pan_y = 420 - paris.y;
  }
  for (auto _ : state) gui.frame([&] { window.render(app); });
  state.counters["zoom"] = window.view.zoom;
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_WorldFrame)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
