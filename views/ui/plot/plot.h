#pragma once
// A small plotting layer on Dear ImGui draw lists: subplot rows with a draggable splitter and
// one x range linked across the rows, right-hand value axes of equal width, a local-time axis,
// pan (drag) and zoom (wheel) of x, plot<->pixel conversion, axis tags and text at plot points.
// Usage per frame:
//   if (begin_subplots("##id", 2, size, ratios)) {
//     if (begin_plot("A")) { setup_axes(...); setup_axis_limits(...); ...draw...; end_plot(); }
//     ...
//     end_subplots();
//   }
// Inside a plot, the window's draw list is clipped to the plot area until end_plot().
#include <span>

#include <imgui.h>

#include "views/plot_axis.h"
#include "views/ui/plot/geometry_cache.h"

struct PlotContext;
PlotContext* create_plot_context();
void destroy_plot_context(PlotContext* ctx);
void set_current_plot_context(PlotContext* ctx);
PlotContext* current_plot_context();

enum PlotAxis { PlotAxis_X = 0, PlotAxis_Y = 1 };

enum PlotAxisFlags_ {
  PlotAxisFlags_None = 0,
  PlotAxisFlags_NoGridLines = 1 << 0,
  PlotAxisFlags_NoTickMarks = 1 << 1,
  PlotAxisFlags_NoTickLabels = 1 << 2,
  PlotAxisFlags_Opposite = 1 << 3,   // y axis on the right (the only side a y axis is drawn on)
};

enum PlotColor { PlotColor_FrameBg = 0, PlotColor_PlotBg, PlotColor_PlotBorder, PlotColor_COUNT };
enum PlotStyleVar { PlotStyleVar_PlotBorderSize = 0, PlotStyleVar_COUNT };

void push_plot_color(PlotColor idx, const ImVec4& col);
void pop_plot_color(int count = 1);
void push_plot_style_var(PlotStyleVar idx, float value);
void pop_plot_style_var(int count = 1);

// Rows of plots sharing one x range. `row_ratios` (rows entries) are the caller's row shares,
// normalised to sum 1 and changed when the user drags a splitter. `size` -1 = available size.
bool begin_subplots(const char* id, int rows, ImVec2 size, float* row_ratios);
void end_subplots();

// A plot; inside subplots it takes the next row's cell and `size` is ignored.
bool begin_plot(const char* id, ImVec2 size = ImVec2(-1, 0));
void end_plot();

void setup_axes(int x_flags, int y_flags);
void setup_axis_time(PlotAxis axis);                       // values are Unix seconds
void setup_axis_format(PlotAxis axis, const char* printf_format);
void setup_axis_limits(PlotAxis axis, double min, double max);  // applied this frame

struct PlotPoint {
  double x = 0, y = 0;
};
struct PlotLimits {
  PlotRange x, y;
};

// Queries of the current plot (each finishes its setup first).
PlotLimits get_plot_limits();
ImVec2 get_plot_pos();     // top-left of the plot area in pixels
ImVec2 get_plot_size();    // size of the plot area in pixels
bool is_plot_hovered();
PlotPoint get_plot_mouse_pos();
ImVec2 plot_to_pixels(double x, double y);
PlotPoint pixels_to_plot(ImVec2 pixel);
PlotTransform get_plot_transform();
ImDrawList* get_plot_draw_list();

// Items: a plotter draws between begin_item() and end_item() when begin_item() returns true.
bool begin_item(const char* label);
// An item that keeps its geometry from frame to frame: `style` lists what its drawing depends
// on besides the plot's transform (colours, widths, bar length). The plotter then asks the
// returned cache's must_draw() for each element in order and draws only those it returns true
// for; the others are copied from the last frame. Ended by end_item().
GeometryCache* begin_cached_item(const char* label, std::span<const double> style);
void end_item();

// A value tag in the y axis band at plot y, filled with `col` (text black or white for contrast).
void tag_y(double y, const ImVec4& col, const char* fmt, ...) IM_FMTARGS(3);
// Text centred at a plot point, moved by a pixel offset.
void plot_text(const char* text, double x, double y, ImVec2 pixel_offset = ImVec2(0, 0));
