// The World page: header, map area with pan and zoom, and the map's layers drawn from the data
// the loader read (countries, coastlines and borders, meridians, places, the selected place's
// info box, the daylight tint and the terminator).
#include <algorithm>
#include <cmath>
#include <ctime>

#include <imgui.h>

#include "shell/loading_sprite.h"
#include "shell/ui/loading_sprite_view.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"
#include "world/map_layers.h"
#include "world/ui/world_palette.h"
#include "world/world_window.h"

namespace {

using namespace WorldPalette;

ImVec2 to_imvec(ScreenPoint p) { return ImVec2(p.x, p.y); }
ScreenPoint to_screen(ImVec2 p) { return ScreenPoint{p.x, p.y}; }

// The map area: where it is on screen and how the map sits in it.
struct MapArea {
  ImVec2 origin;
  ImVec2 size;
  float s;
  ScreenPoint at(double lat, double lon, const MapView& view) const { return project(view, lat, lon, to_screen(origin), s); }
};

void draw_header(float s) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float reserve = (24 + 24 + 10) * s + style.ItemSpacing.x;
  draw_panel_header("##world_header", "WORLD MAP", s, reserve, 0.8f);
  ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - reserve, 8 * s));
  ImGui::PushStyleColor(ImGuiCol_Button, kHeaderButton);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kHeaderButtonActive);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kHeaderButtonActive);
  ImGui::PushStyleColor(ImGuiCol_Text, kHeaderButtonLabel);
  ImGui::Button("W", ImVec2(24 * s, 24 * s));  // these change nothing
  ImGui::SameLine();
  ImGui::Button("Q", ImVec2(24 * s, 24 * s));
  ImGui::PopStyleColor(4);
  ImGui::EndChild();
}

void draw_waiting(const MapArea& area, uint32_t texture, int32_t sheet_width, float s) {
  const char* text = "Waiting for data...";
  const ImVec2 text_size = ImGui::CalcTextSize(text);
  const bool sprite = texture != 0 && sheet_width >= kLoadingFrameSize;
  const float block = sprite ? text_size.y + 12 * s + kLoadingFrameSize * s : text_size.y;
  const float top = area.origin.y + (area.size.y - block) / 2;
  ImGui::SetCursorScreenPos(ImVec2(area.origin.x + (area.size.x - text_size.x) / 2, top));
  ImGui::TextDisabled("%s", text);
  if (!sprite) return;
  ImGui::SetCursorScreenPos(
      ImVec2(area.origin.x + (area.size.x - kLoadingFrameSize * s) / 2, top + text_size.y + 12 * s));
  draw_loading_sprite(texture, sheet_width, s);
}

void draw_countries(ImDrawList* dl, const WorldWindow& w, const MapArea& area) {
  const ImU32 fill = ImGui::GetColorU32(kCountryFill);
  const ImVec2 clip_min = dl->GetClipRectMin(), clip_max = dl->GetClipRectMax();
  // Neighbouring triangles share edges: anti-aliased fringes would show them as seams.
  const ImDrawListFlags flags = dl->Flags;
  dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  for (const Country& country : w.countries) {
    for (const MapPolygon& polygon : country.polygons) {
      const std::vector<MapPoint>& t = polygon.triangles;
      for (size_t i = 0; i + 2 < t.size(); i += 3) {
        if (!fills_triangle(country, t[i], t[i + 1], t[i + 2])) continue;
        const ImVec2 a = to_imvec(area.at(t[i].y, t[i].x, w.view));
        const ImVec2 b = to_imvec(area.at(t[i + 1].y, t[i + 1].x, w.view));
        const ImVec2 c = to_imvec(area.at(t[i + 2].y, t[i + 2].x, w.view));
        if (std::max({a.x, b.x, c.x}) < clip_min.x || std::min({a.x, b.x, c.x}) > clip_max.x ||
            std::max({a.y, b.y, c.y}) < clip_min.y || std::min({a.y, b.y, c.y}) > clip_max.y)
          continue;
        dl->AddTriangleFilled(a, b, c, fill);
      }
    }
  }
  dl->Flags = flags;
}

// Coastlines (one country uses the edge) or land borders (two or more do).
void draw_segments(ImDrawList* dl, const WorldWindow& w, const MapArea& area, bool borders, const ImVec4& colour,
                   float thickness) {
  const ImU32 col = ImGui::GetColorU32(colour);
  const ImVec2 clip_min = dl->GetClipRectMin(), clip_max = dl->GetClipRectMax();
  for (const MapSegment& seg : w.segments) {
    if ((seg.use_count > 1) != borders) continue;
    const ScreenPoint a = area.at(seg.points[0].y, seg.points[0].x, w.view);
    const ScreenPoint b = area.at(seg.points[1].y, seg.points[1].x, w.view);
    if (spans_antimeridian(w.view, a.x, b.x, area.s)) continue;
    if (std::max(a.x, b.x) < clip_min.x || std::min(a.x, b.x) > clip_max.x || std::max(a.y, b.y) < clip_min.y ||
        std::min(a.y, b.y) > clip_max.y)
      continue;
    dl->AddLine(to_imvec(a), to_imvec(b), col, thickness);
  }
}

void draw_country_labels(ImDrawList* dl, const WorldWindow& w, const MapArea& area) {
  if (w.view.zoom <= kCountryLabelZoom) return;
  const ImU32 col = ImGui::GetColorU32(kCountryLabel);
  for (const Country& country : w.countries) {
    const auto centre = country_label_centre(country, w.view, to_screen(area.origin), area.s);
    if (!centre) continue;
    const ImVec2 size = ImGui::CalcTextSize(country.name.c_str());
    dl->AddText(ImVec2(centre->x - size.x / 2, centre->y - size.y / 2), col, country.name.c_str());
  }
}

void draw_grid(ImDrawList* dl, const WorldWindow& w, const MapArea& area) {
  const ImU32 col = ImGui::GetColorU32(kMeridian);
  for (int lon = -180; lon <= 180; lon += 15)
    dl->AddLine(to_imvec(area.at(85, lon, w.view)), to_imvec(area.at(-85, lon, w.view)), col, 1.0f);
}

void draw_info_box(ImDrawList* dl, const WorldWindow& w, const MapArea& area, std::time_t now) {
  const float s = area.s;
  const Place& place = w.places[static_cast<size_t>(w.selected_place)];
  const InfoBoxLines lines = info_box_lines(place, w.weather, now);
  const ImVec2 box_min(area.origin.x + area.size.x - 15 * s - 320 * s, area.origin.y + 15 * s);
  const ImVec2 box_max(box_min.x + 320 * s, box_min.y + 145 * s);
  dl->AddRectFilled(box_min, box_max, ImGui::GetColorU32(kBoxFill), 6 * s);
  dl->AddRect(box_min, box_max, ImGui::GetColorU32(kBoxBorder), 6 * s, 0, 1.0f);

  ImGui::SetCursorScreenPos(ImVec2(box_min.x + 15 * s, box_min.y + 12 * s));
  ImGui::BeginGroup();
  ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 1.15f);
  ImGui::TextUnformatted(lines.title.c_str());
  ImGui::PopFont();
  ImGui::TextColored(kBoxCountry, "%s", lines.country.c_str());
  ImGui::TextColored(kBoxPopulation, "%s", lines.population.c_str());
  ImGui::EndGroup();

  const float divider_y = box_min.y + 68 * s;
  dl->AddLine(ImVec2(box_min.x + 10 * s, divider_y), ImVec2(box_min.x + 310 * s, divider_y),
              ImGui::GetColorU32(kBoxDivider), 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(box_min.x + 15 * s, divider_y + 8 * s));
  ImGui::BeginGroup();
  switch (lines.weather) {
    case InfoBoxLines::Weather::loading:
      ImGui::TextUnformatted("Loading weather...");
      break;
    case InfoBoxLines::Weather::shown:
      ImGui::TextUnformatted(lines.condition.c_str());
      ImGui::TextUnformatted(lines.temperature_wind.c_str());
      ImGui::TextUnformatted(lines.pressure.c_str());
      break;
    case InfoBoxLines::Weather::unavailable:
      ImGui::TextColored(kWeatherUnavailable, "Weather unavailable");
      break;
  }
  ImGui::EndGroup();
}

// Markers, labels, hover and click; then the selected place's info box.
void draw_places(ImDrawList* dl, WorldWindow& w, const MapArea& area, bool map_hovered, std::time_t now) {
  const float s = area.s;
  const float r = place_radius(w.view.zoom, s);
  const int hovered = map_hovered ? hovered_place(w.places, w.view, to_screen(area.origin), s,
                                                  to_screen(ImGui::GetIO().MousePos))
                                  : -1;
  if (hovered >= 0) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  for (size_t i = 0; i < w.places.size(); ++i) {
    const Place& place = w.places[i];
    if (place.population < kMarkerMinPopulation) continue;
    const bool is_selected = static_cast<int>(i) == w.selected_place;
    const bool is_hovered = static_cast<int>(i) == hovered;
    const ImVec2 p = to_imvec(area.at(place.lat, place.lon, w.view));
    const ImVec4& colour = is_selected ? kPlaceSelected : is_hovered ? kPlaceHovered : kPlaceNormal;
    dl->AddCircleFilled(p, r, ImGui::GetColorU32(colour));
    if (w.view.zoom > kPlaceLabelZoom || is_hovered || is_selected)
      dl->AddText(ImVec2(p.x + r + 4 * s, p.y - ImGui::GetFontSize() / 2), text, place.name.c_str());
  }
  if (hovered >= 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    w.selected_place = hovered;
    const Place& place = w.places[static_cast<size_t>(hovered)];
    w.update_weather(place.lat, place.lon);
  }
  if (w.selected_place >= 0 && static_cast<size_t>(w.selected_place) < w.places.size()) draw_info_box(dl, w, area, now);
}

void draw_day_night(ImDrawList* dl, const WorldWindow& w, const MapArea& area, std::time_t now) {
  const SunPosition sun = sun_position(now);
  static thread_local std::vector<ScreenRect> rects;
  static thread_local std::vector<ScreenSegment> line;
  daylight_rects(w.view, to_screen(area.origin), area.size.y, area.s, sun, rects);
  const ImU32 tint = ImGui::GetColorU32(kDaylight);
  for (const ScreenRect& rect : rects) dl->AddRectFilled(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), tint);
  terminator_segments(w.view, to_screen(area.origin), area.s, sun, line);
  const ImU32 col = ImGui::GetColorU32(kTerminator);
  for (const ScreenSegment& seg : line) dl->AddLine(to_imvec(seg.a), to_imvec(seg.b), col, 1.3f * area.s);
}

void draw_map(WorldWindow& w, const MapArea& area, bool map_hovered) {
  if (!w.is_loaded()) return;
  std::lock_guard lock(w.data_mutex);
  const std::time_t now = std::time(nullptr);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(area.origin, ImVec2(area.origin.x + area.size.x, area.origin.y + area.size.y),
                    ImGui::GetColorU32(kMapBackground));
  draw_countries(dl, w, area);
  draw_segments(dl, w, area, false, kCoastline, 1.2f * area.s);
  draw_segments(dl, w, area, true, kLandBorder, 1.0f * area.s);
  draw_country_labels(dl, w, area);
  draw_grid(dl, w, area);
  draw_places(dl, w, area, map_hovered, now);
  draw_day_night(dl, w, area, now);
}

}  // namespace

void WorldWindow::render(AppState&) {
  const float s = ui_scale;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 38 * s, vp->Pos.y + 52 * s));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x - 38 * s, vp->Size.y - 52 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kPageBackground);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kPageBackground);
  ImGui::Begin("WorldMapWindow", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoScrollWithMouse);
  draw_header(s);
  ImGui::Separator();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);

  MapArea area{ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail(), s};
  area.size.x = std::max(area.size.x, 50.0f);
  area.size.y = std::max(area.size.y, 50.0f);
  ImGui::InvisibleButton("MapInteraction", area.size);
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  ImGui::PushClipRect(area.origin, ImVec2(area.origin.x + area.size.x, area.origin.y + area.size.y), true);

  // Input: drag pans, the wheel zooms about the mouse; then the fit floor and the edge clamps.
  const ImGuiIO& io = ImGui::GetIO();
  if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    view.pan_x += io.MouseDelta.x;
    view.pan_y += io.MouseDelta.y;
  }
  if (hovered && io.MouseWheel != 0) wheel_zoom(view, io.MouseWheel, to_screen(io.MousePos), to_screen(area.origin));
  fit_and_clamp(view, area.size.x, area.size.y, s);

  if (!is_loaded()) draw_waiting(area, loading_texture, loading_width, s);
  draw_map(*this, area, hovered);

  ImGui::PopClipRect();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}
