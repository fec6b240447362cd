/*
 * Draws the cells that several order tables share: an order's side, price and amount in three
 * neighbouring columns, and a cancel button that fills its cell. A click on the button either only
 * adds the order id to the caller's cancel_now list, when state.skip_cancel_confirm is set, or
 * opens a confirm dialog whose "don't ask" box writes back into that same flag.
 */
#include "strategies/ui/order_table_cells.h"

#include <imgui.h>

#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "shell/format.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui_scale.h"
#include "strategies/ui/editor_views.h"

namespace {

constexpr ImVec4 kCancelButton{0.8f, 0.2f, 0.2f, 0.6f};

}  // namespace

void order_side_price_amount_cells(const Order& o, int first_column) {
  ImGui::TableSetColumnIndex(first_column);
  ImGui::TextColored(o.side == "BUY" ? Palette::kGreen : Palette::kRed, "%s", o.side.c_str());
  ImGui::TableSetColumnIndex(first_column + 1);
  ImGui::TextUnformatted(format_price(o.price));
  ImGui::TableSetColumnIndex(first_column + 2);
  ImGui::TextUnformatted(format_amount(o.amount));
}

void cancel_order_button(BinanceClient& client, AppState& state, int64_t order_id, std::vector<int64_t>& cancel_now,
                         const char* hover_tip) {
  push_flat_button_style();
  ImGui::PushStyleColor(ImGuiCol_Button, kCancelButton);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
  if (ImGui::Button("CANCEL##btn", ImVec2(ImGui::GetContentRegionAvail().x, 0))) {
    if (state.skip_cancel_confirm) {
      // Only collected here: the caller does the cancelling after the table is drawn.
      cancel_now.push_back(order_id);
    } else {
      ConfirmRequest request;
      request.title = "CANCEL ORDER?";
      request.confirm_label = "YES";
      request.cancel_label = "NO";
      request.show_dont_ask = true;
      request.dont_ask = &state.skip_cancel_confirm;
      // The client is captured by reference and the id by value, because the dialog runs this
      // later; a confirmed cancel goes straight to the client, not through cancel_now.
      request.on_confirm = [&client, order_id] { client.cancel_local_order(order_id); };
      ConfirmDialog::instance().open(request);
    }
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (hover_tip) tooltip(hover_tip, ui_scale);
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  pop_flat_button_style();
}
