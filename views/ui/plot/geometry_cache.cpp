#include "views/ui/plot/geometry_cache.h"

#include <bit>
#include <cstring>

#include <imgui_internal.h>

namespace {

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

// to[k] = from[k] + shift, wrapping like the index type. In blocks of 16 so that the compiler
// turns it into vector code (it is run over every kept index every frame).
void shifted_indices(ImDrawIdx* __restrict to, const ImDrawIdx* __restrict from, int n, ImDrawIdx shift) {
  int k = 0;
  for (; k + 16 <= n; k += 16)
    for (int j = 0; j < 16; ++j) to[k + j] = static_cast<ImDrawIdx>(from[k + j] + shift);
  for (; k < n; ++k) to[k] = static_cast<ImDrawIdx>(from[k] + shift);
}

}  // namespace

void GeometryCache::add_key(std::span<const double> values) {
  for (double v : values) frame_key_.push_back(bits_of(v));
}

void GeometryCache::begin(ImDrawList* dl, std::span<const double> key) {
  frame_key_.clear();
  add_key(key);
  // What the draw list itself puts into the vertices: anti-aliasing, and where the white pixel
  // and the baked lines sit in the font atlas (they move when the atlas is rebuilt).
  const ImDrawListSharedData* shared = dl->_Data;
  const ImVec4 lines = shared->TexUvLines ? shared->TexUvLines[1] : ImVec4(0, 0, 0, 0);
  const double state[] = {static_cast<double>(dl->Flags), dl->_FringeScale, shared->TexUvWhitePixel.x,
                          shared->TexUvWhitePixel.y, lines.x, lines.y, lines.z, lines.w};
  add_key(state);
  frame_key_.push_back(reinterpret_cast<uintptr_t>(dl->_CmdHeader.TexRef._TexData));
  frame_key_.push_back(static_cast<uint64_t>(dl->_CmdHeader.TexRef._TexID));

  dl_ = dl;
  key_same_ = valid_ && frame_key_ == key_;
  kept_ = valid_ ? static_cast<int>(vtx_start_.size()) - 1 : 0;
  changed_ = !key_same_;
  in_order_ = true;
  next_ = 0;
  run_begin_ = 0;
  vtx_begin_ = dl->VtxBuffer.Size;
  idx_begin_ = dl->IdxBuffer.Size;
  base_ = dl->_VtxCurrentIdx;
  vtx_offset_ = dl->_CmdHeader.VtxOffset;
  runs_.clear();
  copied_ = drawn_ = 0;
}

bool GeometryCache::must_draw_slow(int index, std::span<const double> inputs) {
  if (!in_order_) return true;
  if (index != next_ || (index > 0 && inputs.size() != stride_)) {
    // Out of order: draw everything and keep nothing from this frame.
    flush_run();
    in_order_ = false;
    key_same_ = false;
    return true;
  }
  if (inputs.size() != stride_) {
    stride_ = inputs.size();
    inputs_.clear();
    key_same_ = false;
    changed_ = true;
  }
  flush_run();
  changed_ = true;
  runs_.push_back(Run{index, -1, static_cast<uint32_t>(dl_->VtxBuffer.Size - vtx_begin_),
                      static_cast<uint32_t>(dl_->IdxBuffer.Size - idx_begin_)});
  // The inputs are compared at this index only, so they can be replaced in place.
  const size_t at = static_cast<size_t>(index) * stride_;
  if (inputs_.size() < at + stride_) inputs_.resize(at + stride_);
  std::memcpy(&inputs_[at], inputs.data(), stride_ * sizeof(double));
  ++drawn_;
  run_begin_ = ++next_;
  return true;
}

void GeometryCache::flush_run() {
  const int a = run_begin_, b = next_;
  if (a >= b) return;
  run_begin_ = b;
  copied_ += b - a;
  const uint32_t v0 = vtx_start_[a], i0 = idx_start_[a];
  const int vtx_n = static_cast<int>(vtx_start_[b] - v0);
  const int idx_n = static_cast<int>(idx_start_[b] - i0);
  runs_.push_back(Run{a, b, static_cast<uint32_t>(dl_->VtxBuffer.Size - vtx_begin_),
                      static_cast<uint32_t>(dl_->IdxBuffer.Size - idx_begin_)});
  if (vtx_n == 0 && idx_n == 0) return;
  dl_->PrimReserve(idx_n, vtx_n);
  // Indices were kept relative to the item's first vertex; they now count from this run's.
  const auto shift = static_cast<ImDrawIdx>(dl_->_VtxCurrentIdx - v0);
  std::memcpy(dl_->_VtxWritePtr, vtx_.data() + v0, static_cast<size_t>(vtx_n) * sizeof(ImDrawVert));
  shifted_indices(dl_->_IdxWritePtr, idx_.data() + i0, idx_n, shift);
  dl_->_VtxWritePtr += vtx_n;
  dl_->_IdxWritePtr += idx_n;
  dl_->_VtxCurrentIdx += static_cast<unsigned int>(vtx_n);
}

void GeometryCache::end() {
  flush_run();
  // The draw list started a new vertex block inside the item (past 64K vertices): its indices
  // no longer count from one base, so nothing of this frame is kept.
  if (!in_order_ || dl_->_CmdHeader.VtxOffset != vtx_offset_) {
    valid_ = false;
    return;
  }
  if (!changed_ && next_ == kept_) return;   // the kept geometry is what was drawn
  const int vtx_n = dl_->VtxBuffer.Size - vtx_begin_;
  const int idx_n = dl_->IdxBuffer.Size - idx_begin_;
  vtx_.assign(dl_->VtxBuffer.Data + vtx_begin_, dl_->VtxBuffer.Data + vtx_begin_ + vtx_n);
  idx_.resize(static_cast<size_t>(idx_n));
  const ImDrawIdx* from = dl_->IdxBuffer.Data + idx_begin_;
  const auto base = static_cast<ImDrawIdx>(base_);
  for (int k = 0; k < idx_n; ++k) idx_[static_cast<size_t>(k)] = static_cast<ImDrawIdx>(from[k] - base);
  // Where each element's part now starts: drawn elements where they were drawn, kept runs
  // where they were copied to, in the layout they had.
  new_vtx_start_.clear();
  new_idx_start_.clear();
  for (const Run& r : runs_) {
    if (r.end < 0) {
      new_vtx_start_.push_back(r.vtx);
      new_idx_start_.push_back(r.idx);
      continue;
    }
    for (int j = r.begin; j < r.end; ++j) {
      new_vtx_start_.push_back(r.vtx + (vtx_start_[j] - vtx_start_[r.begin]));
      new_idx_start_.push_back(r.idx + (idx_start_[j] - idx_start_[r.begin]));
    }
  }
  vtx_start_.swap(new_vtx_start_);
  idx_start_.swap(new_idx_start_);
  vtx_start_.push_back(static_cast<uint32_t>(vtx_n));
  idx_start_.push_back(static_cast<uint32_t>(idx_n));
  inputs_.resize(static_cast<size_t>(next_) * stride_);
  key_ = frame_key_;
  valid_ = true;
}
