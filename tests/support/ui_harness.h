#pragma once
// Runs Dear ImGui frames without a window, with simulated mouse and keyboard input, so that
// pages can be tested by clicking their buttons. Items are found by the label they were drawn
// with (the visible text, or the whole "text##id" label) in the most recent frame.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/imgui_hooks/item_hooks.h"

namespace test {

struct FoundItem {
  ImGuiID id = 0;
  std::string label;
  ImRect rect;
  ImGuiItemStatusFlags flags = 0;
};

class UiHarness {
 public:
  using Draw = std::function<void()>;

  explicit UiHarness(ImVec2 display = ImVec2(1600, 900));
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // One frame: NewFrame, draw(), Render. Input queued before it is delivered in it.
  void frame(const Draw& draw);
  void frames(int n, const Draw& draw);

  // The item drawn with this label in the last frame (the visible text before "##" also matches).
  std::optional<FoundItem> find(const std::string& label) const;
  std::vector<FoundItem> find_all(const std::string& label) const;
  bool exists(const std::string& label) const { return find(label).has_value(); }

  // Mouse: move over the item's centre, press and release the left button across frames.
  // False when no such item was drawn in the last frame.
  bool click(const std::string& label, const Draw& draw);
  void click_at(ImVec2 pos, const Draw& draw);
  bool hover(const std::string& label, const Draw& draw);
  void move_mouse(ImVec2 pos);
  void drag(ImVec2 from, ImVec2 to, const Draw& draw, int steps = 4);
  void wheel(ImVec2 pos, float dy, const Draw& draw);

  // Keyboard: press and release a key; type text into the focused input.
  void press_key(ImGuiKey key, const Draw& draw);
  void type_text(const std::string& text, const Draw& draw);

  // Texts drawn by ImGui::Text and friends in the last frame (labels of items).
  std::vector<std::string> labels() const;

  ImGuiContext* context() const { return ctx_; }
  ImDrawData* draw_data() const { return ImGui::GetDrawData(); }

 private:
  void settle_textures();

  ImGuiContext* ctx_ = nullptr;
  ItemSink sink_;
  std::map<ImGuiID, ImRect> rects_building_;
  std::vector<FoundItem> items_building_;
  std::vector<FoundItem> items_;
  int next_texture_id_ = 1;
};

}  // namespace test
