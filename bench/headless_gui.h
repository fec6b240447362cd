#pragma once
// A GUI context without a window for frame benchmarks: 1600 x 900, the library's font, and a
// stand-in renderer that accepts every texture request.
#include <imgui.h>

class HeadlessGui {
 public:
  HeadlessGui() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 900);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_RendererHasVtxOffset;
    io.Fonts->AddFontDefault();
  }
  ~HeadlessGui() { ImGui::DestroyContext(ctx_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // NewFrame, draw(), Render.
  template <class Draw>
  void frame(Draw&& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    if (ImDrawData* dd = ImGui::GetDrawData(); dd && dd->Textures)
      for (ImTextureData* tex : *dd->Textures)
        if (tex->Status != ImTextureStatus_OK) {
          if (tex->Status == ImTextureStatus_WantDestroy) {
            tex->SetTexID(ImTextureID_Invalid);
            tex->SetStatus(ImTextureStatus_Destroyed);
          } else {
            tex->SetTexID(static_cast<ImTextureID>(1));
            tex->SetStatus(ImTextureStatus_OK);
          }
        }
  }

 private:
  ImGuiContext* ctx_;
};
