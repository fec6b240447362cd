#pragma once
// Collects the texts a frame renders (through the GUI's own text log), so tests can ask whether
// a message or tooltip was shown.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

class TextCapture {
 public:
  // Wraps a draw function: everything it renders in a frame is kept in text().
  std::function<void()> wrap(std::function<void()> draw) {
    return [this, draw = std::move(draw)] {
      ImGui::LogToBuffer();
      draw();
      text_ = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      GImGui->LogBuffer.clear();
    };
  }
  const std::string& text() const { return text_; }
  bool shows(const std::string& s) const { return text_.find(s) != std::string::npos; }

 private:
  std::string text_;
};

// True when the window of that name was drawn in the last frame.
inline bool window_shown(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}

inline bool tooltip_shown() {
  for (ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) return true;
  return false;
}
