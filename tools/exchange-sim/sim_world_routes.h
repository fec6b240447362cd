#pragma once
// The World page's two outside services, served by the local exchange's process beside the
// exchange's routes: the map-data host (the Natural Earth GeoJSON files, read from a folder on
// disk under the same request targets as the published files) and the forecast service's
// current-weather route, whose values depend on the coordinates asked for.
#include <cstdint>
#include <optional>
#include <string>

#include "tools/exchange-sim/sim_routes.h"

// Where the published GeoJSON files live on the real map host; the local one serves the files
// of its folder under the same prefix, so only the host setting differs.
inline constexpr const char* kSimMapPrefix = "/nvkelso/natural-earth-vector/master/geojson/";

// True for the targets these routes own (they are not charged against the exchange's weight).
bool sim_is_world_path(const std::string& path);

// The reply for a map or forecast target; nothing for a path these routes do not own.
// `map_dir` empty: the map files answer 404 as a host without them would.
std::optional<SimReply> sim_world_route(const std::string& method, const std::string& target, const std::string& map_dir,
                                        int64_t now_ms);
