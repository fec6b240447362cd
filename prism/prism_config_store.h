#pragma once
// The PRISM settings of one account: fifteen global values and per-symbol overrides of the
// first nine, each optional, with the edit texts of the PRISM SETTINGS window. Kept in the
// account's "_prism_cfg.bin" beside the executable. Used on the UI thread only.
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/config.h"
#include "prism/prism_config_format.h"

namespace Prism {
class Engine;
}
struct AppState;

// State of one section of the settings window.
struct PrismEditBlock {
  bool open = false;
  std::array<std::array<char, 16>, kPrismParamCount> text{};  // a symbol's block uses the first nine
  bool dirty = false;
  // Per field: why the text was refused at the last APPLY ("" = not refused). Cleared when the
  // field is edited.
  std::array<std::string, kPrismParamCount> refused{};
};

class PrismConfigStore {
 public:
  PrismConfigStore();

  // Start-up and account switch: starts from unset values, reads the account's file, lists
  // the symbols and fills every edit text. The switch (open) also hands the engine the new
  // account's overrides in place of the old account's.
  void init(const std::string& account_title, const std::vector<std::string>& watchlist);
  void open(const std::string& account_title, const std::vector<std::string>& watchlist);

  // True when the file opened with a valid header (its values replace those in memory).
  bool load(const std::string& path);
  // Writes through path + ".tmp" (`tmp_path` overrides that name); the old file stays on failure.
  bool save(const std::string& path, const std::string& tmp_path = "");

  // GLOBAL APPLY: all fifteen texts become set values; saved. The engine is not told.
  // Symbol APPLY: the texts that differ from the global values become the symbol's
  // overrides, which go to the engine; saved.
  // Both first check every text of the section: when one is refused (see param_text_problem)
  // its reason is kept in the block, nothing is stored and they return false.
  bool apply_global();
  bool apply_symbol(const std::string& symbol);
  // GLOBAL RESET: every global value unset, saved, texts refilled with the defaults.
  void reset_global();
  // Symbol RESET: overrides removed (also in the engine), texts refilled, saved.
  void reset_symbol(const std::string& symbol);

  void fill_global_buffers();
  void fill_symbol_buffers(const std::string& symbol);
  // Lists the symbols; each one without an edit block gets a filled one. The window calls it
  // whenever the watch list differs from the listed symbols.
  void add_symbols(const std::vector<std::string>& symbols);

  PrismAssetParams& asset(const std::string& symbol);  // found or created
  // The symbol's overrides as the engine takes them (all unset without an entry).
  Prism::AssetConfig get(const std::string& symbol) const;
  // Every set global value except rsi_bull_low into the parameter block.
  void copy_globals(Prism::EngineParams& params) const;

  // Effective values: global value or built-in default; symbol override or global effective.
  double global_effective(int index) const;
  double symbol_effective(const std::string& symbol, int index) const;
  bool has_overrides(const std::string& symbol) const;  // an entry with a set value

  PrismGlobalParams& globals() { return globals_; }
  std::unordered_map<std::string, PrismAssetParams>& overrides() { return overrides_; }
  std::vector<std::string>& symbols() { return symbols_; }
  PrismEditBlock& global_edit() { return global_edit_; }
  std::unordered_map<std::string, PrismEditBlock>& symbol_edit() { return symbol_edit_; }
  const std::string& path() const { return path_; }
  float& ui_scale() { return ui_scale_; }

  // The PRISM SETTINGS window (drawing code, defined with the windows): the whole window, and
  // one section's form, which gives whether APPLY was pressed and sets `reset` for RESET.
  void render_window(AppState& state);
  bool render_params(PrismEditBlock& block, bool global, bool has_values, bool& reset);

  // Where per-symbol overrides are sent: the engine of the application's bridge, set at
  // start-up. Until then overrides are only stored.
  void set_engine_source(std::function<Prism::Engine*()> engine_of);

 private:
  void open_account(const std::string& account_title, const std::vector<std::string>& watchlist);
  void send_to_engine(const std::string& symbol, const Prism::AssetConfig& config);

  PrismGlobalParams globals_;
  std::unordered_map<std::string, PrismAssetParams> overrides_;
  std::string path_;
  std::vector<std::string> symbols_;
  PrismEditBlock global_edit_;
  std::unordered_map<std::string, PrismEditBlock> symbol_edit_;
  float ui_scale_ = 1.0f;
  std::function<Prism::Engine*()> engine_of_;
};

