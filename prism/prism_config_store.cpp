/*
 * Holds one account's PRISM settings in memory, mirrors them in the account's settings file and
 * keeps the settings window's edit texts in step. Values flow from edit text through
 * param_text_problem and parse_param into globals_ and overrides_. From there they go to the file
 * through save and, for per-symbol overrides, to the engine through send_to_engine; load and the
 * fill functions run the other way. open_account must run first, because it sets path_, and save
 * does nothing while path_ is empty. Per-symbol edit blocks are created in symbol_edit_ on first
 * use.
 */
#include "prism/prism_config_store.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <type_traits>

#include "prism/engine.h"
#include "prism/prism_file_io.h"
#include "shell/file_names.h"
#include "shell/platform.h"

namespace {

void set_text(std::array<char, 16>& text, int index, double value) {
  char buf[16];
  format_param(index, value, buf);
  // All 16 bytes are copied, the terminator written by format_param included.
  std::memcpy(text.data(), buf, sizeof(buf));
}

// The text of an edit buffer, also when it lacks its terminator.
std::string text_of(const std::array<char, 16>& text) {
  // strnlen stops at 16, so a buffer filled to its last byte still gives a bounded string.
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

// Notes each refused text of the block's first `count` fields; true when none was refused.
bool check_texts(PrismEditBlock& block, int count) {
  bool ok = true;
  // Checking goes on after a refusal, so every bad field gets its reason at once, and a field that
  // now passes has its old reason cleared.
  for (int i = 0; i < count; ++i) {
    const char* problem = param_text_problem(i, text_of(block.text[i]).c_str());
    block.refused[i] = problem ? problem : "";
    ok = ok && !problem;
  }
  return ok;
}

template <class T>
void set_optional(std::optional<T>& out, const PrismParam& p, int index) {
  // An unset value leaves the optional empty; a set one is sanitized again before the cast to the
  // field's type.
  if (p.set) out = static_cast<T>(sanitize_param(index, p.value));
}

}  // namespace

PrismConfigStore::PrismConfigStore() {
  // The global section gets its initial texts before any account is opened.
  for (int i = 0; i < kPrismParamCount; ++i)
    std::snprintf(global_edit_.text[i].data(), 16, "%s", kPrismParams[i].initial_text);
}

void PrismConfigStore::set_engine_source(std::function<Prism::Engine*()> engine_of) {
  engine_of_ = std::move(engine_of);
}

void PrismConfigStore::init(const std::string& account_title, const std::vector<std::string>& watchlist) {
  open_account(account_title, watchlist);
}

void PrismConfigStore::open(const std::string& account_title, const std::vector<std::string>& watchlist) {
  // The engine still runs what was applied for the account shown before: every symbol that
  // either account overrides gets this account's overrides (none clears them), so the engine
  // runs what the window shows.
  std::set<std::string> told;
  // Example: the old account overrides A and B and the new one B and C. A, B and C are all sent,
  // and A gets an empty configuration because get finds no entry for it.
  for (const auto& entry : overrides_) told.insert(entry.first);
  open_account(account_title, watchlist);
  for (const auto& entry : overrides_) told.insert(entry.first);
  for (const std::string& symbol : told) send_to_engine(symbol, get(symbol));
}

void PrismConfigStore::open_account(const std::string& account_title, const std::vector<std::string>& watchlist) {
  // Values of the account shown before must neither show here nor be saved into this file.
  globals_ = PrismGlobalParams{};
  overrides_.clear();
  path_ = exe_dir() + account_file_stem(account_title) + "_prism_cfg.bin";
  // load leaves the cleared values in place when the file is missing or invalid, so such an
  // account starts from the defaults.
  load(path_);
  symbols_ = watchlist;
  // The texts are filled only after load, so they show the file's values.
  fill_global_buffers();
  for (const std::string& symbol : symbols_) fill_symbol_buffers(symbol);
}

bool PrismConfigStore::load(const std::string& path) {
  std::string data;
  // A missing or unreadable file, or one shorter than the 8-byte header, is ignored.
  if (!read_prism_file("[PrismConfigStore] ", path, data) || data.size() < kPrismConfigHeaderSize) return false;
  // Bytes 0 to 3 hold the magic and bytes 4 to 5 the version; bytes 6 to 7 are padding.
  if (get_raw<uint32_t>(data, 0) != kPrismConfigMagic || get_raw<uint16_t>(data, 4) != kPrismConfigVersion) {
    std::fprintf(stderr, "[PrismConfigStore] Invalid header \xE2\x80\x94 ignoring\n");
    return false;
  }
  const uint64_t size = data.size();
  uint64_t offset = kPrismConfigHeaderSize;
  // A file holding only the header keeps every global unset.
  if (size >= kPrismConfigHeaderSize + kPrismGlobalBlockSize) {
    globals_ = unpack_global_params(std::string_view(data).substr(offset, kPrismGlobalBlockSize));
    offset += kPrismGlobalBlockSize;
  }
  // Only whole 96-byte entries are read: a 362-byte file leaves 242 bytes after header and global
  // block, which gives two entries and ignores the last 50 bytes.
  for (; offset + kPrismAssetEntrySize <= size; offset += kPrismAssetEntrySize) {
    std::string symbol;
    PrismAssetParams params = unpack_asset_params(std::string_view(data).substr(offset, kPrismAssetEntrySize), symbol);
    // An entry with an empty symbol is skipped; a repeated symbol takes the later entry's values.
    if (!symbol.empty()) overrides_[symbol] = params;
  }
  return true;
}

bool PrismConfigStore::save(const std::string& path, const std::string& tmp_path) {
  if (path.empty()) return false;  // no account opened yet
  std::string data;
  data.reserve(kPrismConfigHeaderSize + kPrismGlobalBlockSize + overrides_.size() * kPrismAssetEntrySize);
  put_raw(data, kPrismConfigMagic);
  put_raw(data, kPrismConfigVersion);
  put_raw(data, uint16_t{0});
  data += pack_global_params(globals_);
  // Writes one entry per map element in the map's iteration order, including entries with no set
  // value.
  for (const auto& [symbol, params] : overrides_) data += pack_asset_params(symbol, params);
  return save_whole_file("[PrismConfigStore] ", path, data, tmp_path);
}

double PrismConfigStore::global_effective(int index) const {
  const PrismParam& p = globals_.values[index];
  return p.set ? p.value : kPrismParams[index].fallback;
}

double PrismConfigStore::symbol_effective(const std::string& symbol, int index) const {
  // Only the first nine parameters have per-symbol overrides; the rest always come from the global
  // side.
  if (index < kPrismAssetParamCount) {
    auto it = overrides_.find(symbol);
    if (it != overrides_.end() && it->second.values[index].set) return it->second.values[index].value;
  }
  return global_effective(index);
}

bool PrismConfigStore::has_overrides(const std::string& symbol) const {
  auto it = overrides_.find(symbol);
  // asset() can create an entry with nothing set, so the entry's presence alone is not enough.
  return it != overrides_.end() && it->second.any_set();
}

void PrismConfigStore::fill_global_buffers() {
  for (int i = 0; i < kPrismParamCount; ++i) {
    // Unset values show their built-in default.
    set_text(global_edit_.text[i], i, global_effective(i));
    global_edit_.refused[i].clear();  // a refusal belonged to the text replaced here
  }
}

void PrismConfigStore::fill_symbol_buffers(const std::string& symbol) {
  // operator[] creates the block on first use.
  PrismEditBlock& block = symbol_edit_[symbol];
  for (int i = 0; i < kPrismAssetParamCount; ++i) {
    set_text(block.text[i], i, symbol_effective(symbol, i));
    block.refused[i].clear();
  }
}

void PrismConfigStore::add_symbols(const std::vector<std::string>& symbols) {
  symbols_ = symbols;
  // Existing blocks keep their texts, including edits not yet applied; only new symbols are
  // filled.
  for (const std::string& symbol : symbols_)
    if (!symbol_edit_.contains(symbol)) fill_symbol_buffers(symbol);
}

PrismAssetParams& PrismConfigStore::asset(const std::string& symbol) { return overrides_[symbol]; }

Prism::AssetConfig PrismConfigStore::get(const std::string& symbol) const {
  Prism::AssetConfig config;
  auto it = overrides_.find(symbol);
  if (it == overrides_.end()) return config;
  const auto& v = it->second.values;
  // Each set override goes in sanitized; rsi_bull_low is the ninth and last per-symbol field.
  set_optional(config.ema_slow, v[kEmaSlow], kEmaSlow);
  set_optional(config.k_atr, v[kKAtr], kKAtr);
  set_optional(config.max_bars, v[kMaxBars], kMaxBars);
  set_optional(config.body_min, v[kBodyMin], kBodyMin);
  set_optional(config.thr_trend, v[kThrTrend], kThrTrend);
  set_optional(config.thr_range, v[kThrRange], kThrRange);
  set_optional(config.rsi_ob, v[kRsiOb], kRsiOb);
  set_optional(config.rsi_os, v[kRsiOs], kRsiOs);
  set_optional(config.rsi_bull_low, v[kRsiBullLow], kRsiBullLow);
  return config;
}

void PrismConfigStore::copy_globals(Prism::EngineParams& params) const {
  const auto& v = globals_.values;
  auto copy = [&](auto& field, int index) {
    // The field's own type is deduced, so integer settings are cast from the stored double; an
    // unset value leaves the caller's field as it was.
    if (v[index].set) field = static_cast<std::remove_reference_t<decltype(field)>>(sanitize_param(index, v[index].value));
  };
  // rsi_bull_low is not among the fourteen fields copied.
  copy(params.ema_slow, kEmaSlow);
  copy(params.k_atr, kKAtr);
  copy(params.max_bars, kMaxBars);
  copy(params.body_min, kBodyMin);
  copy(params.thr_trend, kThrTrend);
  copy(params.thr_range, kThrRange);
  copy(params.rsi_ob, kRsiOb);
  copy(params.rsi_os, kRsiOs);
  copy(params.mom_scale, kMomScale);
  copy(params.sentiment, kSentiment);
  copy(params.trend_tfs, kTrendTfs);
  copy(params.trend_str, kTrendStr);
  copy(params.regime_hyst, kRegimeHyst);
  copy(params.mom_oh, kMomOh);
}

void PrismConfigStore::send_to_engine(const std::string& symbol, const Prism::AssetConfig& config) {
  // Without an engine source, or while it yields no engine, nothing is sent and the overrides live
  // only in the store.
  if (!engine_of_) return;
  if (Prism::Engine* engine = engine_of_()) engine->set_asset_config(symbol, config);
}

bool PrismConfigStore::apply_global() {
  // Nothing is stored unless all fifteen texts pass.
  if (!check_texts(global_edit_, kPrismParamCount)) return false;
  // Every value is marked set, even one equal to its built-in default.
  for (int i = 0; i < kPrismParamCount; ++i)
    globals_.values[i] = PrismParam{parse_param(i, text_of(global_edit_.text[i]).c_str()), true};
  save(path_);
  return true;
}

bool PrismConfigStore::apply_symbol(const std::string& symbol) {
  PrismEditBlock& block = symbol_edit_[symbol];
  if (!check_texts(block, kPrismAssetParamCount)) return false;
  PrismAssetParams params;
  for (int i = 0; i < kPrismAssetParamCount; ++i) {
    const double global = global_effective(i);
    const double value = parse_param(i, text_of(block.text[i]).c_str());
    // Integers compare exactly and reals within 1e-9: with a global k_atr of 1.1, the text "1.1"
    // adds no override and "1.2" does.
    const bool differs = kPrismParams[i].integer ? value != global : std::fabs(value - global) > 1e-9;
    if (differs) params.values[i] = PrismParam{value, true};
  }
  // When no field differs, the entry is removed, so has_overrides turns false.
  if (params.any_set())
    overrides_[symbol] = params;
  else
    overrides_.erase(symbol);
  // The engine gets the new overrides before the file is written.
  send_to_engine(symbol, get(symbol));
  save(path_);
  block.dirty = false;
  return true;
}

void PrismConfigStore::reset_global() {
  // The texts are refilled after the reset, so they show the built-in defaults.
  globals_ = PrismGlobalParams{};
  save(path_);
  fill_global_buffers();
  global_edit_.dirty = false;
}

void PrismConfigStore::reset_symbol(const std::string& symbol) {
  // Erased before the refill, so the texts show the global effective values; the engine gets an
  // all-unset configuration.
  overrides_.erase(symbol);
  send_to_engine(symbol, Prism::AssetConfig{});
  fill_symbol_buffers(symbol);
  symbol_edit_[symbol].dirty = false;
  save(path_);
}
