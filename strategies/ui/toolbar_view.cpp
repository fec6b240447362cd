/*
 * Draws a strategy panel's toolbar and its bottom action bar with Dear ImGui, along with the
 * shared tooltip and icon_button widgets. The toolbar shows the strategy's side, asset and title.
 * It then shows a palette of block buttons, each of which starts a drag of a new block carrying
 * its kind under kNewBlockPayload. After that come the settings and script toggles and the
 * run/stop button. The toggles and the lock button write straight to the AlgoWindow and persist at
 * once with save_workspace. Run/stop skips its confirmation when AppState's skip flag is set, and
 * delete always asks through ConfirmDialog. A confirmed action runs later in a callback that finds
 * the strategy again by its instance_id.
 */
#include "shell/app_state.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/ui_kit.h"
#include "strategies/block_checks.h"
#include "strategies/node_chain_editor.h"
#include "strategies/operand_lists.h"
#include "strategies/script_generator.h"
#include "strategies/ui/editor_views.h"
#include "strategies/workspace_edits.h"

#include <imgui_internal.h>

#include <cmath>
#include <mutex>

namespace {

constexpr ImVec4 kToggleOn{0.275f, 0.298f, 0.325f, 1.0f};
constexpr ImVec4 kToggleOff{0.141f, 0.157f, 0.176f, 1.0f};
constexpr ImVec4 kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr ImVec4 kBlue{0.29f, 0.56f, 0.85f, 1.0f};
constexpr ImVec4 kBarBg{0.086f, 0.094f, 0.114f, 1.0f};
constexpr ImVec4 kBarPressed{0.35f, 0.37f, 0.40f, 1.0f};

// Indexes into editor.icons. The palette's own icons use slots 0 to 3 and 12, which are listed in
// kPalette instead.
enum IconSlot { kSlotCopy = 4, kSlotDuplicate = 5, kSlotLock = 6, kSlotDelete = 7, kSlotSettings = 10, kSlotScript = 11 };

// Maps an RGBA array from block_kind_colour onto ImGui's colour type, keeping the channel order.
ImVec4 to_vec(const std::array<float, 4>& c) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Wraps an icon id from editor.icons as a texture reference for ImDrawList::AddImage.
ImTextureRef texture(uint32_t id) { return ImTextureRef(static_cast<ImTextureID>(id)); }

// The palette: a button that starts the drag of a new block of its kind.
void palette_button(const char* label, uint32_t icon, const char* id, int32_t kind, bool enabled, float scale) {
  const ImVec4 colour = to_vec(block_kind_colour(kind));
  // An icon button is a 24-unit square. A text button is 14 units wider than its label, so "IF" at
  // scale 1 is 14 px plus the label's width.
  const ImVec2 size = icon ? ImVec2(24 * scale, 24 * scale)
                           : ImVec2(14 * scale + ImGui::CalcTextSize(label).x, 24 * scale);
  // With an icon, only the "##" id is passed, so ImGui draws no text and the image goes on top.
  // Without an icon, the label comes before the hidden id, as in "S##btn_sig".
  const std::string button_id = std::string(icon ? "" : label) + id;
  // The enabled branch pushes three colours and the disabled one pushes four, with the text colour
  // added; the pop below must take the same count.
  if (enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kToggleOn);
  } else {
    const ImVec4 off{0.35f, 0.35f, 0.38f, 1.0f};
    ImGui::PushStyleColor(ImGuiCol_Button, off);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, off);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, off);
    ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
  }
  ImGui::BeginDisabled(!enabled);
  ImGui::Button(button_id.c_str(), size);
  ImGui::EndDisabled();
  ImGui::PopStyleColor(enabled ? 3 : 4);
  if (icon) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float inset = 4 * scale;
    // The icon is inset 4 units from every edge. When disabled, it is tinted grey at half alpha so
    // it matches the greyed button.
    ImGui::GetWindowDrawList()->AddImage(texture(icon), ImVec2(a.x + inset, a.y + inset), ImVec2(b.x - inset, b.y - inset),
                                         ImVec2(0, 0), ImVec2(1, 1),
                                         enabled ? IM_COL32_WHITE : IM_COL32(128, 128, 128, 128));
  }
  // A disabled button gets no hand cursor, no tooltip and no drag source, so nothing can be
  // dropped while the strategy is locked or running.
  if (!enabled) return;
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    tooltip(block_kind_name(kind), scale);
  }
  if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
    // The payload is the block kind as an int32_t. ImGui copies the bytes, so pointing at the
    // parameter is enough.
    ImGui::SetDragDropPayload(kNewBlockPayload, &kind, sizeof kind);
    ImGui::TextColored(Palette::kWhite, "%s", block_kind_name(kind));
    ImGui::EndDragDropSource();
  }
}

// The background shows the state (kToggleOn when on) and the function only reports the click; the
// caller flips and saves the flag.
bool toggle(const char* id, uint32_t icon, bool on, const char* tip, float scale) {
  ImGui::PushStyleColor(ImGuiCol_Button, on ? kToggleOn : kToggleOff);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kToggleOn);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kToggleOn);
  const bool clicked = icon_button(id, icon, ImVec2(24 * scale, 24 * scale), Palette::kWhite);
  ImGui::PopStyleColor(3);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    tooltip(tip, scale);
  }
  return clicked;
}

void run_button(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  // The first failing check both disables Run and becomes its tooltip. Stop stays clickable
  // whatever the checks say.
  const RunCheck check = first_failing_run_check(w, ctx.editor.strategies);
  const bool disabled = !w.running && check != RunCheck::kOk;
  const ImVec4 colour = w.running ? Palette::kRed : Palette::kGreen;
  ImGui::PushStyleColor(ImGuiCol_Button, colour);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
  ImGui::BeginDisabled(disabled);
  const bool clicked = ImGui::Button("##btn_run", ImVec2(24 * s, 24 * s));
  ImGui::EndDisabled();
  ImGui::PopStyleColor(3);
  // This is the centre of the 24-unit button, where the stop square or play triangle is drawn in
  // black on the red or green face.
  const ImVec2 c(ImGui::GetItemRectMin().x + 12 * s, ImGui::GetItemRectMin().y + 12 * s);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (w.running) {
    // h is half the side, so at scale 1 the stop square is 9.6 px across.
    const float h = 4.8f * s;
    dl->AddRectFilled(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), IM_COL32_BLACK);
  } else {
    dl->AddTriangleFilled(ImVec2(c.x - 3.6f * s, c.y - 6 * s), ImVec2(c.x - 3.6f * s, c.y + 6 * s),
                          ImVec2(c.x + 6 * s, c.y), IM_COL32_BLACK);
  }
  // AllowWhenDisabled lets a disabled Run button still show why it cannot run.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    tooltip(w.running ? "Stop" : check == RunCheck::kOk ? "Run" : run_check_message(check), s);
  }
  if (!clicked) return;
  NodeChainEditor& editor = ctx.editor;
  const int64_t id = w.instance_id;
  // This refers to whichever AppState flag matches the direction of the click. The dialog's "don't
  // ask" checkbox writes through this pointer, so the flag must outlive the open dialog.
  bool& skip = w.running ? ctx.state.skip_stop_confirm : ctx.state.skip_run_confirm;
  // When the user opted out of the question, the flag flips immediately, set_running applies it,
  // and the workspace is saved.
  if (skip) {
    w.running = !w.running;
    editor.set_running(w, w.running);
    save_workspace(editor);
    return;
  }
  ConfirmRequest request;
  request.title = w.running ? "STOP STRATEGY?" : "RUN STRATEGY?";
  request.confirm_label = w.running ? "STOP" : "RUN";
  request.show_dont_ask = true;
  request.dont_ask = &skip;
  // Set, not flip: the schedule may have started or stopped the strategy while the question was open.
  request.on_confirm = [&editor, id, run = !w.running] { editor.set_running_by_id(id, run); };
  ConfirmDialog::instance().open(request);
}

}  // namespace

// ---- Shared small widgets ----

void tooltip(const char* text, float scale) {
  // The padding is pushed before BeginTooltip so the tooltip window uses it, and popped after
  // EndTooltip.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * scale, 8 * scale));
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

bool icon_button(const char* id, uint32_t icon, ImVec2 size, const ImVec4& tint) {
  const bool clicked = ImGui::Button(id, size);
  if (icon) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The inset scales with the button's width, so a 24 px button gets 4 px and a 48 px one gets 8
    // px.
    const float inset = 4 * (size.x / 24.0f);
    // Disabled state comes from the current item flags set by BeginDisabled. It halves the tint's
    // alpha so icon buttons fade the same way as text.
    const bool disabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) != 0;
    ImVec4 t = tint;
    if (disabled) t.w *= 0.5f;
    ImGui::GetWindowDrawList()->AddImage(texture(icon), ImVec2(a.x + inset, a.y + inset),
                                         ImVec2(b.x - inset, b.y - inset), ImVec2(0, 0), ImVec2(1, 1),
                                         ImGui::GetColorU32(t));
  }
  return clicked;
}

// ---- Toolbar ----

void render_toolbar(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  const auto& icons = ctx.editor.icons;
  ImGui::SetCursorPos(ImVec2(20 * s, 13.5f * s));
  // A side of 1 reads BUY, and every other value reads SELL.
  ImGui::TextColored(w.side == 1 ? Palette::kGreen : Palette::kRed, "%s", w.side == 1 ? "BUY" : "SELL");
  // Each piece is drawn with SameLine(0, 0) so the separators, asset and title touch, in their own
  // colours.
  for (auto [text, colour] : {std::pair<std::string, ImVec4>{"/", kGrey}, {asset_of(w.ticker), Palette::kOrange},
                              {"/", kGrey}, {w.title, kBlue}}) {
    ImGui::SameLine(0, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.c_str());  // a title is plain text, never a format or a label
    ImGui::PopStyleColor();
  }

  // This reserves a fixed width from the right edge for the palette, toggles and run button. At
  // scale 1 that is 232 + 6 = 238 px.
  const float left = ImGui::GetWindowWidth() - (7 * 4 + 8 * 24 + 12) * s - 6 * s;
  ImGui::SetCursorPos(ImVec2(left, 8 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4 * s, 4 * s));
  // The palette is usable only while the strategy is neither locked nor running. The toggles and
  // run button below ignore this.
  const bool editable = !w.locked && !w.running;
  struct PaletteEntry {
    const char* label;
    int slot;
    const char* id;
    int32_t kind;
  };
  static constexpr PaletteEntry kPalette[] = {{"S", 0, "##btn_sig", kBlockSignal}, {"W", 1, "##btn_wait", kBlockWait},
                                              {"E", 2, "##btn_cmd", kBlockCmd},    {"IF", 3, "##btn_if", kBlockIf},
                                              {"V", 12, "##btn_var", kBlockVar}};
  for (size_t i = 0; i < std::size(kPalette); ++i) {
    if (i) ImGui::SameLine();
    const PaletteEntry& p = kPalette[i];
    palette_button(p.label, icons[static_cast<size_t>(p.slot)], p.id, p.kind, editable, s);
  }
  ImGui::SameLine(0, 12 * s);
  // Each toggle flips its window flag and persists it immediately, so panel visibility survives a
  // restart.
  if (toggle("##SE", icons[kSlotSettings], w.show_set, "Settings", s)) {
    w.show_set = !w.show_set;
    save_workspace(ctx.editor);
  }
  ImGui::SameLine();
  if (toggle("##ST", icons[kSlotScript], w.show_s, "Script", s)) {
    w.show_s = !w.show_s;
    save_workspace(ctx.editor);
  }
  ImGui::SameLine();
  run_button(ctx, w);
  ImGui::PopStyleVar();
}

// ---- Action bar ----

void render_action_bar(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  const auto& icons = ctx.editor.icons;
  // ChildBg and the zero WindowPadding are pushed before BeginChild so the bar uses them. They are
  // popped after EndChild, last in first out.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kBarBg);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##action_bar", ImVec2(-1, 32 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
  ImGui::PushStyleColor(ImGuiCol_Button, kToggleOff);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kToggleOn);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kBarPressed);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4 * s, 4 * s));
  const ImVec2 size(24 * s, 24 * s);
  // Right-aligns four 24-unit buttons with three 4-unit gaps and a 10-unit margin, which is 118 px
  // from the right at scale 1.
  ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 10 * s - 4 * 24 * s - 3 * 4 * s, 4 * s));
  auto tip = [s](const char* text) {
    // AllowWhenDisabled lets copy and delete explain themselves even when greyed out.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    tooltip(text, s);
  };

  // Copying needs at least one block.
  ImGui::BeginDisabled(w.blocks.empty());
  if (icon_button("##copy_script", icons[kSlotCopy], size, Palette::kWhite)) {
    // Only the part before the metadata marker goes to the clipboard. If there is no marker, find
    // returns npos and substr copies the whole script.
    const size_t cut = w.script.find(kMetadataMarker);
    ImGui::SetClipboardText(w.script.substr(0, cut).c_str());
  }
  ImGui::EndDisabled();
  tip("Copy script");

  ImGui::SameLine();
  // This only raises a request flag on the window; nothing is copied or saved here.
  if (icon_button("##dup_strategy", icons[kSlotDuplicate], size, Palette::kWhite)) w.duplicate_requested = true;
  tip("Duplicate strategy");

  ImGui::SameLine();
  // Lock cannot be changed while the strategy runs. Its tooltip is also suppressed then.
  ImGui::BeginDisabled(w.running);
  // The locked look pushes two colours, which the matching condition pops after the button.
  if (w.locked) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.93f, 0.30f, 0.37f, 0.20f));
    ImGui::PushStyleColor(ImGuiCol_Text, Palette::kRed);
  }
  if (icon_button("##lock_strategy", icons[kSlotLock], size, w.locked ? ImVec4(1.0f, 0.3f, 0.3f, 1) : Palette::kWhite)) {
    w.locked = !w.locked;
    save_workspace(ctx.editor);
  }
  if (w.locked) ImGui::PopStyleColor(2);
  ImGui::EndDisabled();
  if (!w.running) tip(w.locked ? "Unlock strategy" : "Lock strategy");

  ImGui::SameLine();
  // Deletion needs the strategy unlocked and stopped, which is the same rule that enables the
  // palette.
  const bool can_delete = !w.locked && !w.running;
  ImGui::BeginDisabled(!can_delete);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.93f, 0.30f, 0.37f, 0.15f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.93f, 0.30f, 0.37f, 0.40f));
  if (icon_button("##del_strategy", icons[kSlotDelete], size, Palette::kWhite)) {
    NodeChainEditor& editor = ctx.editor;
    const int64_t id = w.instance_id;
    ConfirmRequest request;
    request.title = "DELETE STRATEGY?";
    request.message = "Statistics and logs will also be deleted";
    request.confirm_label = "DELETE";
    // The callback runs when the dialog is confirmed, so it takes worker_mutex and looks the
    // strategy up by id. If the strategy is gone (at < 0), nothing happens. Otherwise it only
    // marks delete_requested.
    request.on_confirm = [&editor, id] {
      std::lock_guard lock(editor.worker_mutex);
      const long at = find_strategy(editor.strategies, id);
      if (at >= 0) editor.strategies[static_cast<size_t>(at)].delete_requested = true;
    };
    ConfirmDialog::instance().open(request);
  }
  ImGui::PopStyleColor(2);
  ImGui::EndDisabled();
  if (can_delete) tip("Delete strategy");

  // These pops undo, in reverse order, the two style vars and three button colours pushed inside
  // the child. The child's padding and background are popped after EndChild.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}
