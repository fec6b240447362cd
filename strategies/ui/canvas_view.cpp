/*
 * Draws a strategy's block chain in a scrolling child window and handles drops onto it.
 * render_canvas first performs any delete the confirm dialog recorded for this strategy. It then
 * stacks the top-level blocks with render_block and performs a move recorded by an earlier drop.
 * Finally it accepts MOVE payloads from the same strategy and NEW payloads carrying a block kind.
 * It returns whether the chain changed this frame.
 */
#include "shell/ui/ui_kit.h"
#include "strategies/node_chain_editor.h"
#include "strategies/ui/editor_views.h"

#include <cstring>

namespace G = BlockGeometry;

namespace {

// A MOVE payload: the strategy it was dragged in, then the block's path.
std::vector<int32_t> move_payload(int64_t instance_id, const BlockPath& path) {
  // The first two int32 slots hold the 8-byte instance id, followed by one slot per path index.
  // For example, path {1, 0} gives 4 ints, or 16 bytes.
  std::vector<int32_t> data(2 + path.size());
  std::memcpy(data.data(), &instance_id, sizeof instance_id);
  std::copy(path.begin(), path.end(), data.begin() + 2);
  return data;
}

bool read_move_payload(const ImGuiPayload& p, int64_t& instance_id, BlockPath& path) {
  // A payload shorter than 8 bytes, or not a multiple of 4 bytes, is refused. An id with no path
  // also returns false.
  if (p.DataSize < 8 || p.DataSize % 4 != 0) return false;
  std::memcpy(&instance_id, p.Data, sizeof instance_id);
  const int32_t* data = static_cast<const int32_t*>(p.Data);
  path.assign(data + 2, data + p.DataSize / 4);
  return !path.empty();
}

}  // namespace

void set_move_payload(int64_t instance_id, const BlockPath& path) {
  const std::vector<int32_t> data = move_payload(instance_id, path);
  ImGui::SetDragDropPayload(kMoveBlockPayload, data.data(), data.size() * sizeof(int32_t));
}

bool render_canvas(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  bool changed = false;
  PendingDelete& pending = editor_view_state().pending_delete;
  // Applies only to the strategy the delete was confirmed for, and the request is consumed once.
  if (!pending.path.empty() && pending.instance_id == w.instance_id) {
    erase_block_at_path(w.blocks, pending.path);
    pending = {};
    changed = true;
  }
  push_scrollbar_style(s);
  ImGui::BeginChild("##canvas_scroll", ImVec2(-1, -1));
  const ImVec2 origin(ImGui::GetWindowPos().x - ImGui::GetScrollX(), ImGui::GetWindowPos().y - ImGui::GetScrollY());
  const float width = ImGui::GetWindowWidth();
  const bool locked = w.locked || w.running;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float y = G::kTopMargin * s;
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    y += render_block(ctx, w.blocks[i], dl, origin, y, width, 0, changed, locked, w, {static_cast<int32_t>(i)}, false,
                      false);
    ImGui::PopID();
  }
  ImGui::SetCursorPosY(y);
  ImGui::Dummy(ImVec2(1, G::kTopMargin * s));
  // A move recorded by a drop on an earlier frame is performed here, after this frame's blocks
  // were drawn with the old paths.
  if (w.move_pending) {
    w.move_pending = false;
    move_block(w.blocks, w.move_source, w.drop_target);
    changed = true;
  }
  ImGui::EndChild();
  pop_scrollbar_style();

  // Called after EndChild, so the drop target is the whole canvas child window.
  if (!locked && ImGui::BeginDragDropTarget()) {
    const ImGuiDragDropFlags flags = ImGuiDragDropFlags_AcceptNoDrawDefaultRect;
    const ImVec2 m = ImGui::GetMousePos();
    auto drop_at = [&] {
      return drop_position(w.blocks, {origin.x, origin.y}, {m.x, m.y}, G::kTopMargin * s, width, 0, s);
    };
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kMoveBlockPayload, flags)) {
      int64_t source_id = 0;
      BlockPath source;
      // A block dragged from another strategy's canvas is not this chain's: ignored.
      if (read_move_payload(*p, source_id, source) && source_id == w.instance_id) {
        // When drop_position finds no place, the drop does nothing.
        if (std::optional<BlockPath> target = drop_at()) {
          w.move_source = source;
          w.drop_target = *target;
          w.move_pending = true;
        }
      }
    }
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kNewBlockPayload, flags)) {
      int32_t kind = 0;
      // Only a payload of exactly one int32 kind is accepted. A new block is inserted at once,
      // whereas a move waits for the next frame.
      if (p->DataSize == sizeof kind) {
        std::memcpy(&kind, p->Data, sizeof kind);
        if (std::optional<BlockPath> target = drop_at()) {
          w.drop_target = *target;
          changed |= insert_block_at(w.blocks, *target, new_block(kind, w));
        }
      }
    }
    ImGui::EndDragDropTarget();
  }
  return changed;
}
