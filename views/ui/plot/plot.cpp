/*
 * Draws plots and stacked subplots on Dear ImGui, keeping each plot's and subplot group's state in
 * the current context, keyed by ImGui id, from one frame to the next. begin_plot or begin_subplots
 * places the frame and applies pan and zoom using the previous frame's plot areas. The setup_*
 * calls then set flags and formats. The first query or item call runs finish_setup, which lays out
 * the area, draws grid, ticks and labels, registers the plot as an item and clips to the area.
 * end_plot pops that clip, draws border and y tags, drops cached geometry not drawn this frame and
 * stores the area for the next frame's input. Subplot rows share one x range and a value-axis
 * width that lags one frame.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "views/ui/plot/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

#include "shell/ui_scale.h"
#include "views/local_zone.h"

namespace {

// Bounds the fixed per-row arrays of SubplotState; begin_subplots asserts the row count is within
// it.
constexpr int kMaxRows = 8;

struct Tag {
  double y;
  ImVec4 col;
  std::string text;
};

struct SubplotState;

// An axis' ticks and the widths of their labels, kept while what they depend on stays the same:
// working them out takes printf for every label and, on a time axis, the C library's local-time
// calls, which re-read the zone file each time.
struct TickCache {
  bool valid = false;
  bool time = false;
  PlotRange range;
  double length = 0;
  double spacing = 0;
  std::string format;
  // From local_zone_stamp() on a time axis and 0 otherwise, so a zone change rebuilds only
  // time-axis ticks.
  uint64_t zone = 0;
  ImFont* font = nullptr;
  float font_size = 0;
  std::vector<PlotTick> ticks;
  std::vector<float> widths;
};

struct PlotState {
  // Kept across frames.
  PlotRange own_x{0, 1};
  PlotRange y{0, 1};
  // Pan and zoom run in begin_plot, before this frame's layout, so they act on this rectangle;
  // before the first end_plot it is a default ImRect, which point_in rejects.
  ImRect last_area;
  float last_tag_width = 0;   // widest y tag of the previous frame: the axis band makes room for it
  // This frame.
  ImGuiID id = 0;
  const char* label = "";
  ImRect frame;
  ImRect area;
  PlotRange* x = nullptr;   // own_x, or the subplot's linked range
  SubplotState* subplot = nullptr;
  int row = -1;
  int x_flags = 0, y_flags = 0;
  bool x_time = false;
  std::string x_format, y_format;
  // Reset by begin_plot and set by finish_setup, so layout and drawing happen once per plot per
  // frame.
  bool setup_done = false;
  bool hovered = false;
  std::vector<Tag> tags;
  TickCache x_ticks, y_ticks;
  // Geometry of the cached items, by label, with the frame each was last drawn in.
  std::unordered_map<ImGuiID, std::pair<GeometryCache, int>> items;
  // Set only between begin_cached_item and end_item; end_item does nothing while it is null.
  GeometryCache* item = nullptr;
};

struct SubplotState {
  PlotRange x{0, 1};
  int rows = 0;
  ImRect frame;
  ImRect cells[kMaxRows];
  // Filled by end_plot for each row and read by the next begin_subplots, so dragging and the wheel
  // act on last frame's rows.
  ImGuiID row_ids[kMaxRows] = {};
  ImRect row_areas[kMaxRows];
  float axis_width_shared = 0;   // widest value axis of the previous frame
  // The widest axis of the rows drawn so far; end_subplots copies it into axis_width_shared, so
  // every row lines up with the widest one a frame later.
  float axis_width_building = 0;
  int next_row = 0;
};

}  // namespace

struct PlotContext {
  std::unordered_map<ImGuiID, PlotState> plots;
  std::unordered_map<ImGuiID, SubplotState> subplots;
  PlotState* plot = nullptr;
  SubplotState* subplot = nullptr;
  // Only the first three colors are given; the remaining entries, and every var after the first,
  // start at zero.
  ImVec4 colors[PlotColor_COUNT] = {{0.086f, 0.094f, 0.114f, 1}, {0.086f, 0.094f, 0.114f, 1}, {0.15f, 0.15f, 0.18f, 1}};
  float vars[PlotStyleVar_COUNT] = {1.0f};
  // Each entry holds an index and the value it had before the push, so popping restores in reverse
  // order.
  std::vector<std::pair<int, ImVec4>> color_stack;
  std::vector<std::pair<int, float>> var_stack;
};

namespace {

// Set by create_plot_context only when no context is current yet.
PlotContext* g_plot = nullptr;

PlotContext& ctx() {
  IM_ASSERT(g_plot && "create_plot_context() first");
  return *g_plot;
}

PlotState& cur() {
  IM_ASSERT(ctx().plot && "inside begin_plot()/end_plot() only");
  return *ctx().plot;
}

// Turns a size in unscaled pixels into screen pixels with the UI scale.
float px(float v) { return v * ui_scale; }

// Also passed to time_ticks, which measures labels with it.
float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }

// The ticks of an axis, worked out again only when the range, the length, the spacing, the
// label format, the font or (on a time axis) the local time zone changed.
const TickCache& axis_ticks(TickCache& c, bool time, PlotRange range, double length, double spacing,
                            const std::string& format) {
  const uint64_t zone = time ? local_zone_stamp() : 0;
  ImFont* font = ImGui::GetFont();
  const float font_size = ImGui::GetFontSize();
  // Every field is compared exactly: a range moving from 10.0 to 10.000001, or a one-pixel change
  // in length, rebuilds ticks and widths.
  if (c.valid && c.time == time && c.range.min == range.min && c.range.max == range.max && c.length == length &&
      c.spacing == spacing && c.format == format && c.zone == zone && c.font == font && c.font_size == font_size)
    return c;
  c.valid = true;
  c.time = time;
  c.range = range;
  c.length = length;
  c.spacing = spacing;
  c.format = format;
  c.zone = zone;
  c.font = font;
  c.font_size = font_size;
  // An empty format is passed as nullptr to linear_ticks.
  c.ticks = time ? time_ticks(range, length, text_width, spacing)
                 : linear_ticks(range, length, spacing, format.empty() ? nullptr : format.c_str());
  c.widths.clear();
  for (const PlotTick& t : c.ticks) c.widths.push_back(text_width(t.label));
  return c;
}

// A rectangle with no positive width, such as one never laid out, contains no point.
bool point_in(const ImRect& r, ImVec2 p) { return r.GetWidth() > 0 && r.Contains(p); }

// Pan and zoom of an x range from what the mouse did over last frame's plot areas.
void apply_x_input(PlotRange& x, const ImGuiID* ids, const ImRect* areas, int n) {
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < n; ++i) {
    if (ids[i] != 0 && g.ActiveId == ids[i] && io.MouseDown[0] && io.MouseDelta.x != 0) {
      x = pan_range(x, io.MouseDelta.x, areas[i].GetWidth());
      return;
    }
  }
  if (io.MouseWheel == 0 || g.ActiveId != 0 || !ImGui::IsWindowHovered()) return;
  for (int i = 0; i < n; ++i) {
    if (!point_in(areas[i], io.MousePos)) continue;
    PlotTransform t;
    t.left = areas[i].Min.x;
    t.right = areas[i].Max.x;
    t.x = x;
    // pixel_to_x needs only the left and right edges and the x range, so the vertical fields stay
    // unset.
    x = zoom_range(x, t.pixel_to_x(io.MousePos.x), io.MouseWheel);
    return;
  }
}

PlotTransform transform_of(const PlotState& p) {
  PlotTransform t;
  t.left = p.area.Min.x;
  t.top = p.area.Min.y;
  t.right = p.area.Max.x;
  t.bottom = p.area.Max.y;
  t.x = sane_range(*p.x);
  t.y = sane_range(p.y);
  return t;
}

// Weighted brightness of the background: pure yellow (1,1,0) gives 0.886 and black text, pure blue
// gives 0.114 and white text.
ImU32 contrast_text(const ImVec4& bg) {
  const float lum = 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z;
  return lum > 0.5f ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255);
}

// Lays out the plot area, draws frame, background, grid, ticks and labels, registers the plot
// as an item (hover, drag) and clips the draw list to the plot area.
void finish_setup(PlotState& p) {
  // Any query or item call may run it first, so setup_axes, setup_axis_time, setup_axis_format and
  // setup_axis_limits affect this frame only when called before it.
  if (p.setup_done) return;
  p.setup_done = true;
  PlotContext& c = ctx();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const float pad = px(10), label_pad = px(5), tick_len = px(4);
  const float font_h = ImGui::GetTextLineHeight();
  p.y = sane_range(p.y);
  *p.x = sane_range(*p.x);

  const bool x_labels = !(p.x_flags & PlotAxisFlags_NoTickLabels);
  const float bottom_band = x_labels ? font_h + 2 * label_pad : pad;
  const float top = p.frame.Min.y + pad * 0.5f;
  // The max keeps the area at least one pixel tall when the frame is smaller than its bands.
  const float bottom = std::max(top + 1, p.frame.Max.y - bottom_band);

  // Value axis: its ticks depend on the height only, its width on their labels.
  const bool y_labels = !(p.y_flags & PlotAxisFlags_NoTickLabels);
  // The y axis asks for a tick about every two and a half text lines of height.
  const TickCache& y_ticks = axis_ticks(p.y_ticks, false, p.y, bottom - top, font_h * 2.5, p.y_format);
  float axis_w = 0;
  if (y_labels)
    for (float w : y_ticks.widths) axis_w = std::max(axis_w, w);
  // The tag width is the previous frame's, because tags are added after layout and measured in
  // end_plot.
  axis_w = std::max(axis_w, p.last_tag_width);
  axis_w += 2 * label_pad;
  if (p.subplot) {
    p.subplot->axis_width_building = std::max(p.subplot->axis_width_building, axis_w);
    // This row records its own need, then takes the widest of the last frame so all rows' areas
    // end at the same x.
    axis_w = std::max(axis_w, p.subplot->axis_width_shared);
  }
  const float left = p.frame.Min.x + pad;
  // At least one pixel wide, like the height.
  const float right = std::max(left + 1, p.frame.Max.x - axis_w);
  p.area = ImRect(left, top, right, bottom);

  const PlotTransform t = transform_of(p);
  // An x axis without grid lines, tick marks and labels needs no ticks.
  constexpr int kNoXTicks = PlotAxisFlags_NoGridLines | PlotAxisFlags_NoTickMarks | PlotAxisFlags_NoTickLabels;
  // An empty, invalid cache: with all three x parts off, nothing is drawn and no ticks are worked
  // out.
  static const TickCache kNone;
  const TickCache& x_ticks = (p.x_flags & kNoXTicks) == kNoXTicks ? kNone
                             : axis_ticks(p.x_ticks, p.x_time, t.x, p.area.GetWidth(), p.x_time ? px(12) : px(80),
                                          p.x_format);

  dl->AddRectFilled(p.frame.Min, p.frame.Max, ImGui::GetColorU32(c.colors[PlotColor_FrameBg]));
  dl->AddRectFilled(p.area.Min, p.area.Max, ImGui::GetColorU32(c.colors[PlotColor_PlotBg]));

  ImVec4 grid = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  // Grid lines are the text color at 12% of its alpha.
  grid.w *= 0.12f;
  const ImU32 grid_col = ImGui::GetColorU32(grid);
  const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
  // Clipped to the whole frame, so labels in the bands outside the area stay visible but do not
  // spill.
  dl->PushClipRect(p.frame.Min, p.frame.Max, true);
  for (size_t i = 0; i < x_ticks.ticks.size(); ++i) {
    const PlotTick& tick = x_ticks.ticks[i];
    // Rounded to whole pixels so one-pixel lines fall on a single column.
    const float x = std::round(static_cast<float>(t.x_to_pixel(tick.value)));
    if (!(p.x_flags & PlotAxisFlags_NoGridLines)) dl->AddLine(ImVec2(x, top), ImVec2(x, bottom), grid_col, 1);
    if (!(p.x_flags & PlotAxisFlags_NoTickMarks)) dl->AddLine(ImVec2(x, bottom), ImVec2(x, bottom - tick_len), text_col, 1);
    if (x_labels) {
      const float w = x_ticks.widths[i];
      // The cached width centres the label under its tick without measuring it again.
      dl->AddText(ImVec2(x - w * 0.5f, bottom + label_pad), text_col, tick.label.c_str());
    }
  }
  for (const PlotTick& tick : y_ticks.ticks) {
    const float y = std::round(static_cast<float>(t.y_to_pixel(tick.value)));
    if (!(p.y_flags & PlotAxisFlags_NoGridLines)) dl->AddLine(ImVec2(left, y), ImVec2(right, y), grid_col, 1);
    if (!(p.y_flags & PlotAxisFlags_NoTickMarks)) dl->AddLine(ImVec2(right, y), ImVec2(right - tick_len, y), text_col, 1);
    if (y_labels) dl->AddText(ImVec2(right + label_pad, y - font_h * 0.5f), text_col, tick.label.c_str());
  }
  dl->PopClipRect();

  // The plot area is one item: hovering, dragging (pan) and the wheel (zoom) belong to it.
  ImGui::ItemAdd(p.area, p.id);
  {
    ImGuiContext& g = *GImGui;
    IMGUI_TEST_ENGINE_ITEM_INFO(p.id, p.label, g.LastItemData.StatusFlags);
  }
  bool held = false;
  // Holding the left button makes this id active, which the next frame's apply_x_input reads as a
  // pan.
  ImGui::ButtonBehavior(p.area, p.id, &p.hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  // Claims the wheel while hovered, so it zooms the plot and the window does not scroll.
  if (p.hovered) ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);

  // Popped in end_plot, which runs finish_setup first so the push and the pop always pair.
  dl->PushClipRect(p.area.Min, p.area.Max, true);
}

}  // namespace

PlotContext* create_plot_context() {
  auto* c = new PlotContext();
  if (!g_plot) g_plot = c;
  return c;
}

void destroy_plot_context(PlotContext* c) {
  if (g_plot == c) g_plot = nullptr;
  delete c;
}

void set_current_plot_context(PlotContext* c) { g_plot = c; }
PlotContext* current_plot_context() { return g_plot; }

namespace {

// Restores the last `count` pushed values of a style stack.
template <class T>
void pop_style_stack(std::vector<std::pair<int, T>>& stack, T* values, int count) {
  // Stops early on an empty stack, so a count larger than the pushes is harmless.
  for (; count > 0 && !stack.empty(); --count) {
    values[stack.back().first] = stack.back().second;
    stack.pop_back();
  }
}

}  // namespace

void push_plot_color(PlotColor idx, const ImVec4& col) {
  ctx().color_stack.emplace_back(idx, ctx().colors[idx]);
  ctx().colors[idx] = col;
}

void pop_plot_color(int count) { pop_style_stack(ctx().color_stack, ctx().colors, count); }

void push_plot_style_var(PlotStyleVar idx, float value) {
  ctx().var_stack.emplace_back(idx, ctx().vars[idx]);
  ctx().vars[idx] = value;
}

void pop_plot_style_var(int count) { pop_style_stack(ctx().var_stack, ctx().vars, count); }

bool begin_subplots(const char* id, int rows, ImVec2 size, float* row_ratios) {
  IM_ASSERT(rows >= 1 && rows <= kMaxRows);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID sid = window->GetID(id);
  SubplotState& sp = ctx().subplots[sid];
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 sz = ImGui::CalcItemSize(size, avail.x, avail.y);
  const ImRect frame(window->DC.CursorPos, window->DC.CursorPos + sz);
  ImGui::ItemSize(frame);
  if (!ImGui::ItemAdd(frame, sid)) return false;
  // A new row count resets the group's state but keeps its x range.
  if (sp.rows != rows) sp = SubplotState{sp.x, rows};
  sp.frame = frame;
  normalize_ratios(row_ratios, rows);

  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  // Height for rows without gaps: 400 pixels, 3 rows and gaps of 4 leave 392, split by the
  // normalized ratios.
  const float total = std::max(1.0f, frame.GetHeight() - gap * static_cast<float>(rows - 1));
  // Splitter ids are made under the group's id; end_subplots pops it, so call it only after this
  // returns true.
  ImGui::PushOverrideID(sid);
  for (int i = 0; i + 1 < rows; ++i) {
    // The bars are added again below, so a drag uses the id made active on the previous frame.
    const ImGuiID split_id = ImGui::GetID(i + 1);
    if (g.ActiveId == split_id && io.MouseDown[0] && io.MouseDelta.y != 0)
      drag_row_split(row_ratios, rows, i, io.MouseDelta.y, total);
  }
  // Runs before any row is laid out, with the ids and areas stored by last frame's end_plot calls.
  apply_x_input(sp.x, sp.row_ids, sp.row_areas, rows);

  float y = frame.Min.y;
  for (int i = 0; i < rows; ++i) {
    const float h = total * row_ratios[i];
    sp.cells[i] = ImRect(frame.Min.x, y, frame.Max.x, y + h);
    y += h;
    if (i + 1 < rows) {
      // The gap under the row is its splitter.
      const ImGuiID split_id = ImGui::GetID(i + 1);
      const ImRect bar(frame.Min.x, y, frame.Max.x, y + gap);
      ImGui::ItemAdd(bar, split_id);
      IMGUI_TEST_ENGINE_ITEM_INFO(split_id, "##row_splitter", g.LastItemData.StatusFlags);
      bool hovered = false, held = false;
      ImGui::ButtonBehavior(bar, split_id, &hovered, &held);
      if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      y += gap;
    }
  }
  // Rows are handed out in order by begin_plot from here.
  sp.next_row = 0;
  sp.axis_width_building = 0;
  ctx().subplot = &sp;
  return true;
}

void end_subplots() {
  SubplotState* sp = ctx().subplot;
  IM_ASSERT(sp && "end_subplots() without begin_subplots()");
  // This frame's widest axis becomes the width every row uses next frame.
  sp->axis_width_shared = sp->axis_width_building;
  ctx().subplot = nullptr;
  ImGui::PopID();
}

bool begin_plot(const char* id, ImVec2 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  PlotContext& c = ctx();
  const ImGuiID pid = window->GetID(id);
  PlotState& p = c.plots[pid];
  p.id = pid;
  p.label = id;
  p.setup_done = false;
  p.hovered = false;
  p.x_flags = p.y_flags = 0;
  p.x_time = false;
  p.x_format.clear();
  p.y_format.clear();
  p.tags.clear();
  p.item = nullptr;
  SubplotState* sp = c.subplot;
  if (sp) {
    // More plots than rows return false without making a plot current; end_plot must then not be
    // called.
    if (sp->next_row >= sp->rows) return false;
    p.row = sp->next_row++;
    p.frame = sp->cells[p.row];
    p.subplot = sp;
    p.x = &sp->x;
  } else {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Outside a group the default height is 300 scaled pixels.
    const ImVec2 sz = ImGui::CalcItemSize(size, avail.x, 300 * ui_scale);
    p.frame = ImRect(window->DC.CursorPos, window->DC.CursorPos + sz);
    ImGui::ItemSize(p.frame);
    p.row = -1;
    p.subplot = nullptr;
    p.x = &p.own_x;
    const ImGuiID ids[1] = {pid};
    // Only this plot's last area counts for pan and zoom.
    apply_x_input(p.own_x, ids, &p.last_area, 1);
  }
  c.plot = &p;
  return true;
}

void end_plot() {
  PlotState& p = cur();
  finish_setup(p);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PopClipRect();
  PlotContext& c = ctx();
  if (c.vars[PlotStyleVar_PlotBorderSize] > 0)
    dl->AddRect(p.area.Min, p.area.Max, ImGui::GetColorU32(c.colors[PlotColor_PlotBorder]), 0, 0,
                c.vars[PlotStyleVar_PlotBorderSize]);

  // Tags sit in the value axis band, right of the plot area.
  const PlotTransform t = transform_of(p);
  const float label_pad = px(5);
  const float font_h = ImGui::GetTextLineHeight();
  // Measured before the range check, so tags outside the view still widen the axis band.
  p.last_tag_width = 0;
  for (const Tag& tag : p.tags) {
    const float w = text_width(tag.text);
    p.last_tag_width = std::max(p.last_tag_width, w);
    // Tags outside the y range are not drawn.
    if (!p.y.contains(tag.y)) continue;
    const float y = static_cast<float>(t.y_to_pixel(tag.y));
    const ImVec2 a(p.area.Max.x, y - font_h * 0.5f - px(1));
    const ImVec2 b(p.area.Max.x + w + 2 * label_pad, y + font_h * 0.5f + px(1));
    dl->AddRectFilled(a, b, ImGui::GetColorU32(tag.col));
    dl->AddText(ImVec2(a.x + label_pad, y - font_h * 0.5f), contrast_text(tag.col), tag.text.c_str());
  }

  // Items not drawn this frame (a symbol shown before) give their geometry back.
  const int frame = ImGui::GetFrameCount();
  // Each cached item stores the frame of its last begin_cached_item; an entry with another frame
  // number is dropped with its geometry.
  std::erase_if(p.items, [frame](const auto& entry) { return entry.second.second != frame; });

  p.last_area = p.area;
  if (p.subplot && p.row >= 0) {
    p.subplot->row_ids[p.row] = p.id;
    p.subplot->row_areas[p.row] = p.area;
  }
  c.plot = nullptr;
}

void setup_axes(int x_flags, int y_flags) {
  cur().x_flags = x_flags;
  cur().y_flags = y_flags;
}

void setup_axis_time(PlotAxis axis) {
  // Only the x axis can show time.
  if (axis == PlotAxis_X) cur().x_time = true;
}

void setup_axis_format(PlotAxis axis, const char* printf_format) {
  (axis == PlotAxis_X ? cur().x_format : cur().y_format) = printf_format ? printf_format : "";
}

void setup_axis_limits(PlotAxis axis, double min, double max) {
  PlotState& p = cur();
  const PlotRange r = sane_range(PlotRange{min, max});
  // Inside a group this writes the shared x range, changing every row.
  if (axis == PlotAxis_X)
    *p.x = r;
  else
    p.y = r;
}

PlotLimits get_plot_limits() {
  PlotState& p = cur();
  finish_setup(p);
  return PlotLimits{*p.x, p.y};
}

ImVec2 get_plot_pos() {
  finish_setup(cur());
  return cur().area.Min;
}

ImVec2 get_plot_size() {
  finish_setup(cur());
  return cur().area.GetSize();
}

bool is_plot_hovered() {
  finish_setup(cur());
  return cur().hovered;
}

PlotTransform get_plot_transform() {
  finish_setup(cur());
  return transform_of(cur());
}

// Goes through get_plot_transform, so it also runs the setup.
PlotPoint get_plot_mouse_pos() { return pixels_to_plot(ImGui::GetIO().MousePos); }

ImVec2 plot_to_pixels(double x, double y) {
  const PlotTransform t = get_plot_transform();
  return ImVec2(static_cast<float>(t.x_to_pixel(x)), static_cast<float>(t.y_to_pixel(y)));
}

PlotPoint pixels_to_plot(ImVec2 pixel) {
  const PlotTransform t = get_plot_transform();
  return PlotPoint{t.pixel_to_x(pixel.x), t.pixel_to_y(pixel.y)};
}

ImDrawList* get_plot_draw_list() {
  finish_setup(cur());
  return ImGui::GetWindowDrawList();
}

// The label is ignored; only the setup runs.
bool begin_item(const char*) {
  finish_setup(cur());
  return true;
}

GeometryCache* begin_cached_item(const char* label, std::span<const double> style) {
  PlotState& p = cur();
  finish_setup(p);
  // The label is hashed with the plot's id as seed, so one label in two plots gets two caches;
  // unordered_map keeps the entry's address while other entries are added.
  auto& [cache, frame] = p.items[ImHashStr(label, 0, p.id)];
  frame = ImGui::GetFrameCount();
  const PlotTransform t = transform_of(p);
  // Area, both ranges and UI scale come first, then the item's style; a change in any of them
  // draws every element again.
  std::vector<double> key = {t.left, t.top, t.right, t.bottom, t.x.min, t.x.max, t.y.min, t.y.max, ui_scale};
  key.insert(key.end(), style.begin(), style.end());
  cache.begin(ImGui::GetWindowDrawList(), key);
  p.item = &cache;
  return &cache;
}

void end_item() {
  PlotState& p = cur();
  if (p.item) p.item->end();
  p.item = nullptr;
}

void tag_y(double y, const ImVec4& col, const char* fmt, ...) {
  // Text longer than the buffer is cut by vsnprintf.
  char buf[64];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  cur().tags.push_back(Tag{y, col, buf});
}

void plot_text(const char* text, double x, double y, ImVec2 pixel_offset) {
  ImDrawList* dl = get_plot_draw_list();
  const ImVec2 at = plot_to_pixels(x, y);
  const ImVec2 size = ImGui::CalcTextSize(text);
  // The text is centred on the plot point, then moved by the pixel offset.
  dl->AddText(ImVec2(at.x + pixel_offset.x - size.x * 0.5f, at.y + pixel_offset.y - size.y * 0.5f),
              ImGui::GetColorU32(ImGuiCol_Text), text);
}
