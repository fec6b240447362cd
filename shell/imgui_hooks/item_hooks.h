#pragma once
// Dear ImGui reports every item it lays out (id, rectangle, label) to these hooks when a context
// has TestEngineHookItems set. The application never sets it; the headless UI harness does, and
// installs an ItemSink as the context's TestEngine pointer.
#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

struct ItemSink {
  std::function<void(ImGuiID id, const ImRect& bb)> item_add;
  std::function<void(ImGuiID id, const char* label, ImGuiItemStatusFlags flags)> item_info;
};
