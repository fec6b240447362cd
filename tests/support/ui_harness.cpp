/*
 * Runs a private ImGui context frame by frame with queued input and records every item drawn,
 * through the context's test-engine hooks. The sink's item_add stores each rectangle by id.
 * item_info pairs that rectangle with the label in items_building_. frame publishes the list to
 * items_ only after Render, so find, find_all and labels see the last finished frame. The input
 * helpers put frames between their events, so the pointer rests on a spot before the button goes
 * down and the button is released in a later frame.
 */
#include "tests/support/ui_harness.h"

#include <cstring>

namespace test {

namespace {
// For example, "Save##3" gives "Save"; a label without "##" is returned whole.
std::string visible_part(const std::string& label) {
  size_t cut = label.find("##");
  return cut == std::string::npos ? label : label.substr(0, cut);
}
}  // namespace

UiHarness::UiHarness(ImVec2 display) {
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  // No ini or log file, so runs neither read nor leave settings on disk.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  // A fixed step: each frame advances ImGui's clock by exactly 1/60 s.
  io.DeltaTime = 1.0f / 60.0f;
  // Stand in for a renderer that accepts textures: the atlas is then built on demand.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  // Lets ImGui split large meshes across vertex offsets, as a real renderer would allow.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.Fonts->AddFontDefault();

  // The rectangle waits here until item_info for the same id arrives; an item with no recorded
  // rectangle keeps a default ImRect.
  sink_.item_add = [this](ImGuiID id, const ImRect& bb) { rects_building_[id] = bb; };
  sink_.item_info = [this](ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    FoundItem item;
    item.id = id;
    item.label = label ? label : "";
    auto it = rects_building_.find(id);
    if (it != rects_building_.end()) item.rect = it->second;
    item.flags = flags;
    items_building_.push_back(std::move(item));
  };
  ctx_->TestEngine = &sink_;
  ctx_->TestEngineHookItems = true;
}

UiHarness::~UiHarness() {
  // Detaches the sink first, so no hook calls into this object while the context is destroyed.
  ctx_->TestEngine = nullptr;
  ImGui::DestroyContext(ctx_);
}

// Plays the renderer: each requested texture gets the next counter id (1, 2, …), and updates and
// destroys are marked done at once.
void UiHarness::settle_textures() {
  ImDrawData* dd = ImGui::GetDrawData();
  if (!dd || !dd->Textures) return;
  for (ImTextureData* tex : *dd->Textures) {
    if (tex->Status == ImTextureStatus_WantCreate) {
      tex->SetTexID(static_cast<ImTextureID>(next_texture_id_++));
      tex->SetStatus(ImTextureStatus_OK);
    } else if (tex->Status == ImTextureStatus_WantUpdates) {
      tex->SetStatus(ImTextureStatus_OK);
    } else if (tex->Status == ImTextureStatus_WantDestroy) {
      tex->SetTexID(ImTextureID_Invalid);
      tex->SetStatus(ImTextureStatus_Destroyed);
    }
  }
}

void UiHarness::frame(const Draw& draw) {
  ImGui::SetCurrentContext(ctx_);
  // Cleared before NewFrame, so no rectangle from an earlier frame attaches to this frame's items.
  rects_building_.clear();
  items_building_.clear();
  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
  settle_textures();
  items_ = std::move(items_building_);
  items_building_.clear();
}

void UiHarness::frames(int n, const Draw& draw) {
  for (int i = 0; i < n; ++i) frame(draw);
}

std::vector<FoundItem> UiHarness::find_all(const std::string& label) const {
  std::vector<FoundItem> out;
  for (const auto& item : items_)
    if (item.label == label || visible_part(item.label) == label) out.push_back(item);
  return out;
}

std::optional<FoundItem> UiHarness::find(const std::string& label) const {
  for (const auto& item : items_)
    if (item.label == label || visible_part(item.label) == label) return item;
  return std::nullopt;
}

std::vector<std::string> UiHarness::labels() const {
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(item.label);
  return out;
}

void UiHarness::move_mouse(ImVec2 pos) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().AddMousePosEvent(pos.x, pos.y);
}

// Three frames: move, press, release. The item is hovered before the press and sees the release in
// a later frame.
void UiHarness::click_at(ImVec2 pos, const Draw& draw) {
  move_mouse(pos);
  frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frame(draw);
}

bool UiHarness::click(const std::string& label, const Draw& draw) {
  auto item = find(label);
  if (!item) return false;
  // Uses the rectangle from the last frame; if the page moves the item before the press, the click
  // lands where it was.
  click_at(item->rect.GetCenter(), draw);
  return true;
}

bool UiHarness::hover(const std::string& label, const Draw& draw) {
  auto item = find(label);
  if (!item) return false;
  move_mouse(item->rect.GetCenter());
  // Three frames of 1/60 s each advance hover timers by 0.05 s.
  frames(3, draw);
  return true;
}

void UiHarness::drag(ImVec2 from, ImVec2 to, const Draw& draw, int steps) {
  move_mouse(from);
  frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame(draw);
  for (int i = 1; i <= steps; ++i) {
    // With steps 4 the pointer passes 25%, 50%, 75% and 100% of the way, ending exactly on `to`
    // before the release. With steps 0 it releases at `from`.
    float t = static_cast<float>(i) / static_cast<float>(steps);
    move_mouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    frame(draw);
  }
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frame(draw);
}

void UiHarness::wheel(ImVec2 pos, float dy, const Draw& draw) {
  // The pointer goes first, so the wheel reaches the window under it.
  move_mouse(pos);
  frame(draw);
  ImGui::GetIO().AddMouseWheelEvent(0, dy);
  frame(draw);
}

void UiHarness::press_key(ImGuiKey key, const Draw& draw) {
  ImGui::SetCurrentContext(ctx_);
  // Down and up in separate frames, so the press edge is seen in one frame.
  ImGui::GetIO().AddKeyEvent(key, true);
  frame(draw);
  ImGui::GetIO().AddKeyEvent(key, false);
  frame(draw);
}

void UiHarness::type_text(const std::string& text, const Draw& draw) {
  ImGui::SetCurrentContext(ctx_);
  // All characters arrive in one frame, for the item that has keyboard focus.
  ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
  frame(draw);
}

}  // namespace test
