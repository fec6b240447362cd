/*
 * Draws two fixed windows each frame with Dear ImGui: a transparent, untitled Controls window at
 * the top left and the AI Assistant window across the bottom of the main viewport. Every size and
 * offset is multiplied by ui_scale. The interval combo writes straight into the shared
 * ai_interval_index. The assistant's button and text go through the AI panel's shared answer
 * state.
 */
#include "views/ai/ui/control_panel.h"

#include <mutex>

#include <imgui.h>

#include "market/base_asset.h"
#include "market/timeframes.h"
#include "shell/ui_scale.h"
#include "views/ai/ai_panel.h"
#include "views/market_switch.h"

namespace {
constexpr ImVec4 kPriceGreen{0.0f, 1.0f, 0.0f, 1.0f};
constexpr ImVec4 kSyncingOrange{1.0f, 0.5f, 0.0f, 1.0f};
}  // namespace

void ControlPanel::render(float price, const std::string& symbol, const MarketSwitch& market_switch,
                          std::function<void(std::string)> on_interval, AIBridge& bridge,
                          const std::vector<Candle>& candles) {
  render_controls(price, symbol, market_switch, on_interval);
  render_assistant(symbol, bridge, candles);
}

void ControlPanel::render_controls(float price, const std::string& symbol, const MarketSwitch& market_switch,
                                   const std::function<void(std::string)>& on_interval) {
  const float s = ui_scale;
  ImGui::SetNextWindowPos(ImVec2(10 * s, 10 * s), ImGuiCond_Always);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground;
  if (ImGui::Begin("Controls", nullptr, flags)) {
    ImGui::BeginChild("ControlInner", ImVec2(500 * s, 60 * s), ImGuiChildFlags_Borders);
    ImGui::SetCursorPosY(15 * s);
    ImGui::Indent(10);
    ImGui::SetNextItemWidth(80 * s);
    // Combo returns true only on the frame an entry is picked; the chosen label is passed on only
    // when a callback was given.
    if (ImGui::Combo("TF", &ai_interval_index, kTimeframeLabels.data(), static_cast<int>(kTimeframeLabels.size())) &&
        on_interval)
      on_interval(kTimeframeLabels[static_cast<size_t>(ai_interval_index)]);
    ImGui::SameLine();
    ImGui::Text(" | %s: ", base_asset(symbol));
    ImGui::SameLine();
    ImGui::TextColored(kPriceGreen, "%.2f", price);
    if (market_switch.busy()) {
      ImGui::SameLine();
      ImGui::TextColored(kSyncingOrange, " (Syncing...)");
    }
    ImGui::Unindent(10);
    ImGui::EndChild();
  }
  // End is called even when Begin returned false, as Dear ImGui requires for every Begin.
  ImGui::End();
}

void ControlPanel::render_assistant(const std::string& symbol, AIBridge& bridge, const std::vector<Candle>& candles) {
  const float s = ui_scale;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The window's top sits 150 scaled pixels above the viewport's bottom and it is 140 high, which
  // leaves 10 pixels below it and 10 on each side.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 10 * s, vp->Pos.y + vp->Size.y - 150 * s), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x - 20 * s, 140 * s), ImGuiCond_Always);
  if (ImGui::Begin("AI Assistant", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
    // The result is ignored: while a generation runs, or with too few candles, the click does
    // nothing.
    if (ImGui::Button("Ask AI Advice")) ai_ask_advice(bridge, symbol, candles);
    ImGui::Separator();
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(ai_answer_mutex);
      answer = ai_answer;
    }
    // Passed through "%s" so that a '%' in the model's text is printed rather than read as a
    // format.
    ImGui::TextWrapped("%s", answer.c_str());
  }
  ImGui::End();
}
