#include "world/geojson_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

using nlohmann::json;

namespace {

// Edge key: smaller endpoint (longitude, latitude), then larger endpoint; compared value by value.
using EdgeKey = std::array<float, 4>;
using EdgeMap = std::map<EdgeKey, int>;

constexpr float kSamePoint = 1e-7f;

bool is_larger(const MapPoint& p, const MapPoint& q) { return p.x > q.x || (p.x == q.x && p.y > q.y); }

// An integer read from a JSON number; a fraction is cut off, and a value outside int's range is
// refused rather than converted with undefined behaviour.
int read_int(const json& value) {
  if (value.is_number_integer()) {
    const auto wide = value.get<long long>();
    if (value.is_number_unsigned() && value.get<unsigned long long>() > unsigned(std::numeric_limits<int>::max()))
      throw std::out_of_range("integer out of range");
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
      throw std::out_of_range("integer out of range");
    return int(wide);
  }
  const double d = value.get<double>();  // throws on a non-number
  if (!(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max())))
    throw std::out_of_range("integer out of range");
  return int(d);
}

MapPolygon read_ring(const json& ring, EdgeMap& edges) {
  MapPolygon polygon;
  for (const json& pair : ring.get_ref<const json::array_t&>()) {
    const MapPoint p{pair.at(0).get<float>(), pair.at(1).get<float>()};
    if (!polygon.points.empty()) {
      const MapPoint& last = polygon.points.back();
      if (std::fabs(p.x - last.x) <= kSamePoint && std::fabs(p.y - last.y) <= kSamePoint) continue;
    }
    polygon.points.push_back(p);
  }
  auto& pts = polygon.points;
  if (pts.size() > 2 && std::fabs(pts.front().x - pts.back().x) < kSamePoint &&
      std::fabs(pts.front().y - pts.back().y) < kSamePoint)
    pts.pop_back();
  if (pts.size() > 2) {
    for (size_t i = 0; i < pts.size(); ++i) {
      MapPoint a = pts[i];
      MapPoint b = pts[(i + 1) % pts.size()];
      if (is_larger(a, b)) std::swap(a, b);
      ++edges[EdgeKey{a.x, a.y, b.x, b.y}];
    }
    polygon.triangulate();
  }
  return polygon;
}

void add_ring(Country& country, const json& ring, EdgeMap& edges) {
  // Antarctica too is filled as read: its main ring closes along the pole from 180 to -180, so
  // its fill reaches the map's bottom edge without moving any point (moving its points south of
  // -60 to the pole would lay the whole continent on that one line, leaving nothing to fill).
  MapPolygon polygon = read_ring(ring, edges);
  if (polygon.points.size() > 2) country.polygons.push_back(std::move(polygon));
}

Country read_country(const json& feature, EdgeMap& edges) {
  Country country;
  const json& properties = feature.at("properties");
  country.name = properties.at("NAME").get<std::string>();
  country.code = properties.at("GU_A3").get<std::string>();
  const json& geometry = feature.at("geometry");
  const auto type = geometry.at("type").get<std::string>();
  if (type == "Polygon") {
    for (const json& ring : geometry.at("coordinates").get_ref<const json::array_t&>()) add_ring(country, ring, edges);
  } else if (type == "MultiPolygon") {
    for (const json& polygon : geometry.at("coordinates").get_ref<const json::array_t&>())
      for (const json& ring : polygon.get_ref<const json::array_t&>()) add_ring(country, ring, edges);
  }
  return country;
}

Place read_place(const json& feature) {
  Place place;
  const json& properties = feature.at("properties");
  place.name = properties.at("NAME").get<std::string>();
  place.country = properties.at("ADM0NAME").get<std::string>();
  place.population = read_int(properties.at("POP_MAX"));
  place.capital = properties.at("FEATURECLA").get<std::string>() == "Admin-0 capital";
  const json& coordinates = feature.at("geometry").at("coordinates");
  place.lon = coordinates.at(0).get<double>();
  place.lat = coordinates.at(1).get<double>();
  return place;
}

// The features of a FeatureCollection; a document without them has none.
const json::array_t* features_of(const json& root) {
  if (!root.is_object() || !root.contains("features")) return nullptr;
  return &root.at("features").get_ref<const json::array_t&>();
}

}  // namespace

GeoJsonReadResult read_countries(const std::string& text, std::vector<Country>& countries,
                                 std::vector<MapSegment>& segments) {
  GeoJsonReadResult result;
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    result.error = "not JSON";
    return result;
  }
  result.parsed = true;
  countries.clear();
  segments.clear();
  EdgeMap edges;
  try {
    if (const json::array_t* features = features_of(root))
      for (const json& feature : *features) countries.push_back(read_country(feature, edges));
  } catch (const std::exception& e) {
    result.error = "country " + std::to_string(countries.size() + 1) + ": " + e.what();
    return result;
  }
  segments.reserve(edges.size());
  for (const auto& [key, count] : edges) segments.push_back(MapSegment{{{key[0], key[1]}, {key[2], key[3]}}, count});
  result.complete = true;
  return result;
}

std::vector<Place> select_places(std::vector<Place> places) {
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    if (a.country != b.country) return a.country < b.country;
    return a.population > b.population;
  });
  std::vector<Place> kept;
  int rank = 0;
  for (Place& place : places) {
    if (kept.empty() || kept.back().country != place.country) rank = 0;
    ++rank;
    if (rank <= 4 || place.capital) kept.push_back(std::move(place));
  }
  return kept;
}

GeoJsonReadResult read_places(const std::string& text, std::vector<Place>& places) {
  GeoJsonReadResult result;
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    result.error = "not JSON";
    return result;
  }
  result.parsed = true;
  places.clear();
  try {
    for (const json& feature : root.at("features").get_ref<const json::array_t&>()) places.push_back(read_place(feature));
  } catch (const std::exception& e) {
    result.error = "place " + std::to_string(places.size() + 1) + ": " + e.what();
    return result;
  }
  places = select_places(std::move(places));
  result.complete = true;
  return result;
}
