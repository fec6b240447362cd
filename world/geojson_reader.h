#pragma once
// Readers of the two GeoJSON documents behind the World map (country shapes, populated places).
// Every key is read with checked access: a missing or mistyped value ends the read at that
// feature with a reason, never undefined behaviour.
#include <string>
#include <vector>

#include "world/map_data.h"

struct GeoJsonReadResult {
  bool parsed = false;  // the text was JSON; false leaves the output lists untouched
  bool complete = false;  // every feature was read
  std::string error;    // why reading stopped ("" when complete)
};

// Replaces `countries` and `segments`. Every ring is cleaned (repeated and closing points dropped),
// its edges counted and its triangles built. Reading stops at the first bad feature: the countries
// read so far stay, `segments` stays empty.
GeoJsonReadResult read_countries(const std::string& text, std::vector<Country>& countries,
                                 std::vector<MapSegment>& segments);

// Replaces `places` with the four most populous places of each country plus every capital, sorted
// by country, then by population (largest first). Reading stops at the first bad feature: the
// places read so far stay, unsorted and not thinned.
GeoJsonReadResult read_places(const std::string& text, std::vector<Place>& places);

// The kept places of a list sorted by country and population: the first four of each country
// and every capital after them.
std::vector<Place> select_places(std::vector<Place> places);
