// Reading the real countries file: JSON parse, ring clean-up, edge counting and ear clipping of
// every ring, as the loader does once at start. Set VEXALON_SHARED_DATA to the folder holding
// natural-earth/ when the data is not beside the source tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "world/geojson_reader.h"

namespace {

std::string countries_text() {
  std::filesystem::path dir = std::filesystem::path(VEXALON_SOURCE_DIR) / ".." / "shared" / "data";
  if (const char* env = std::getenv("VEXALON_SHARED_DATA")) dir = env;
  std::ifstream in(dir / "natural-earth" / "ne_110m_admin_0_countries.geojson", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_ReadCountries(benchmark::State& state) {
  const std::string text = countries_text();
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

}  // namespace

BENCHMARK_MAIN();
