#pragma once
// Draw-list geometry of one plot item (a candle series, a row of bars) kept from one frame to the
// next. Most frames draw the same candles under the same transform: their vertices are copied
// from the last frame instead of being worked out again, so the picture is the same to the bit.
//
// Per frame:
//   cache.begin(draw_list, key);            // key: everything the item's drawing depends on
//   for each element i = 0, 1, ...:
//     if (cache.must_draw(i, inputs)) draw element i into draw_list;
//   cache.end();
// An element is copied when the key and its inputs equal last frame's (compared bit for bit);
// anything else draws it again. Elements must come in order 0, 1, 2, ... every frame.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

class GeometryCache {
 public:
  void begin(ImDrawList* dl, std::span<const double> key);
  // True when element `index` must be drawn now; false when it was kept (its geometry follows).
  bool must_draw(int index, std::span<const double> inputs) {
    // The common case, inline: the next element, unchanged.
    if (key_same_ && index == next_ && index < kept_ && inputs.size() == stride_ &&
        same_bits(&inputs_[static_cast<size_t>(index) * stride_], inputs.data(), stride_)) {
      ++next_;
      return false;
    }
    return must_draw_slow(index, inputs);
  }
  void end();

  // Elements copied and drawn in the last frame (for tests).
  int copied() const { return copied_; }
  int drawn() const { return drawn_; }

 private:
  // Bit-for-bit equality (a NaN equals itself, -0 differs from +0): the same bits draw the same.
  static bool same_bits(const double* a, const double* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k])) return false;
    return true;
  }
  bool must_draw_slow(int index, std::span<const double> inputs);
  void flush_run();
  void add_key(std::span<const double> values);

  // Kept from the last frame: the key, each element's inputs, and the item's vertices and
  // indices (relative to its first vertex) with where each element's part starts.
  bool valid_ = false;
  std::vector<uint64_t> key_;
  size_t stride_ = 0;
  std::vector<double> inputs_;
  std::vector<uint32_t> vtx_start_, idx_start_;   // one per element, plus the end
  std::vector<ImDrawVert> vtx_;
  std::vector<ImDrawIdx> idx_;

  // This frame.
  std::vector<uint64_t> frame_key_;
  ImDrawList* dl_ = nullptr;
  bool key_same_ = false;     // also false once elements come out of order
  int kept_ = 0;               // elements kept from the last frame
  bool changed_ = false;       // some element was drawn, or the key or the count differ
  bool in_order_ = true;
  int next_ = 0;
  int run_begin_ = 0;          // kept elements [run_begin_, next_) not yet copied out
  int vtx_begin_ = 0, idx_begin_ = 0;
  unsigned int base_ = 0;      // the draw list's vertex index at begin()
  unsigned int vtx_offset_ = 0;
  // Where this frame's elements went: a drawn element (end < 0) or a run of copied ones.
  struct Run {
    int begin, end;
    uint32_t vtx, idx;   // relative to the item's start in the draw list
  };
  std::vector<Run> runs_;
  std::vector<uint32_t> new_vtx_start_, new_idx_start_;
  int copied_ = 0, drawn_ = 0;
};
