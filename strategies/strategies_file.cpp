#include "strategies/strategies_file.h"

#include "shell/file_names.h"
#include "shell/files.h"
#include "shell/platform.h"
#include "strategies/json_integer.h"
#include "strategies/le_bytes.h"
#include "strategies/owner_files.h"
#include "strategies/script_generator.h"
#include "strategies/text_cut.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>

namespace {

using json = nlohmann::json;

bool get_u32(const std::string& data, size_t& at, uint32_t& v) {
  if (data.size() - at < 4) return false;
  v = get_u32_le(data.data() + at);
  at += 4;
  return true;
}

// Reads every entry; false when one runs past the end.
bool read_entries(const std::string& owner, std::vector<std::pair<std::string, std::string>>& entries,
                  bool& present) {
  present = false;
  std::string data, reason;
  const std::string path = strategies_file_path(owner);
  const FileRead read = read_whole_file(path, data, &reason);
  if (read == FileRead::unreadable) {
    // It exists: reading it as "no file" would let the next save replace the user's strategies.
    present = true;
    std::cerr << "[Strategies] cannot read " << path << " (" << reason << ")\n";
    return false;
  }
  if (read == FileRead::missing || data.size() <= 4) return true;
  present = true;
  if (!owner_is_test_account(owner)) scramble_with_machine_key(data);
  size_t at = 0;
  uint32_t count = 0;
  get_u32(data, at, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (at >= data.size()) return false;
    const size_t k = static_cast<unsigned char>(data[at++]);
    if (data.size() - at < k) return false;
    std::string key = data.substr(at, k);
    at += k;
    uint32_t v = 0;
    if (!get_u32(data, at, v) || data.size() - at < v) return false;
    entries.emplace_back(std::move(key), data.substr(at, v));
    at += v;
  }
  return true;
}

bool write_entries(const std::string& owner, const std::map<std::string, std::string>& entries) {
  if (owner.empty()) return false;
  std::string out;
  put_u32_le(out, static_cast<uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    if (key.size() > 255 || value.size() > 0xFFFFFFFFu) return false;
    out.push_back(static_cast<char>(key.size()));
    out += key;
    put_u32_le(out, static_cast<uint32_t>(value.size()));
    out += value;
  }
  if (!owner_is_test_account(owner)) scramble_with_machine_key(out);
  make_dirs(strategies_folder());
  return write_file_atomic(strategies_file_path(owner), out);
}

template <class T>
T get_or(const json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if constexpr (std::is_floating_point_v<T>) {
    if (!it->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
    double v = it->get<double>();
    if (!std::isfinite(v)) throw std::runtime_error(std::string(key) + " is not finite");
    return static_cast<T>(v);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return json_integer<T>(*it, key);
  } else {
    return it->get<T>();
  }
}

json window_to_json(const AlgoWindow& w) {
  json j = json::object();
  j["ticker"] = w.ticker;
  j["side"] = w.side;
  j["title"] = w.title;
  j["strategy_id"] = w.strategy_id;
  j["script_h"] = finite_or(static_cast<double>(w.script_h));
  j["l_s_h"] = finite_or(static_cast<double>(w.l_s_h));
  j["l_t_h"] = finite_or(static_cast<double>(w.l_t_h));
  j["l_c_w"] = finite_or(static_cast<double>(w.l_c_w));
  j["set_h"] = finite_or(static_cast<double>(w.set_h));
  j["show_s"] = w.show_s;
  j["show_set"] = w.show_set;
  j["locked"] = w.locked;
  j["s_i_o"] = w.s_i_o;
  j["l_f_i"] = w.l_f_i;
  j["l_f_s"] = w.l_f_s;
  j["lp_t"] = w.lp_t;
  put_budget_json(j, w);
  j["sb_r"] = finite_or(w.sb_r);
  j["pnl_ss"] = w.pnl_ss;
  j["start_at"] = std::string(w.start_at);
  j["start_at_active"] = w.start_at_active;
  j["stop_at"] = std::string(w.stop_at);
  j["stop_at_active"] = w.stop_at_active;
  json vars = json::array();
  for (const AlgoVar& v : w.vars)
    vars.push_back({{"n", std::string(v.name)}, {"v", finite_or(v.value)}, {"nd", v.has_value}, {"vb", std::string(v.value_text)}});
  j["vars"] = std::move(vars);
  json obl = json::object();
  for (const auto& [id, lv] : w.obl) obl[std::to_string(id)] = json::array({finite_or(lv.base), finite_or(lv.level)});
  j["obl"] = std::move(obl);
  j["script"] = w.script;
  return j;
}

// False when a block failed to read (the blocks before it are kept).
bool read_blocks(AlgoWindow& w, float ratio) {
  const std::string trailer = find_script_trailer(w.script);
  if (trailer.empty()) return true;
  try {
    json t = json::parse(trailer);
    const json* list = nullptr;
    if (t.is_array()) list = &t;
    else if (t.is_object() && t.contains("blocks")) list = &t["blocks"];
    if (!list || !list->is_array()) return true;
    for (const json& b : *list) w.blocks.push_back(parse_algo_block(b, ratio));
  } catch (const std::exception& e) {
    std::cerr << "[Strategies] blocks of \"" << w.title << "\" read partly: " << e.what() << "\n";
    return false;
  }
  return true;
}

// False when the window's blocks were read only partly.
bool window_from_json(const json& j, AlgoWindow& w, float ratio, bool rescale) {
  if (!j.is_object()) throw std::runtime_error("strategy is not an object");
  const float size_ratio = rescale ? ratio : 1.0f;
  w.ticker = get_or<std::string>(j, "ticker", "BTCUSDT");
  w.side = get_or<int32_t>(j, "side", 0);
  // Any side other than 0 is a BUY strategy; it is held as 1, the one BUY value that the
  // screens, the runner and the next save all read alike.
  if (w.side != 0) w.side = 1;
  w.title = get_or<std::string>(j, "title", "STRATEGY 1");
  w.strategy_id = get_or<uint64_t>(j, "strategy_id", 0);
  w.script_h = get_or<float>(j, "script_h", 150.0f) * size_ratio;
  w.show_s = get_or<bool>(j, "show_s", false);
  w.l_s_h = get_or<float>(j, "l_s_h", 150.0f) * size_ratio;
  w.l_t_h = get_or<float>(j, "l_t_h", 120.0f) * size_ratio;
  w.l_c_w = get_or<float>(j, "l_c_w", 0.0f) * size_ratio;
  w.l_f_i = get_or<int32_t>(j, "l_f_i", 0);
  if (auto it = j.find("l_f_s"); it != j.end())
    for (const json& s : *it) w.l_f_s.insert(s.get<std::string>());
  w.locked = get_or<bool>(j, "locked", false);
  w.show_set = get_or<bool>(j, "show_set", false);
  w.set_h = get_or<float>(j, "set_h", 200.0f) * size_ratio;
  w.s_i_o = get_or<bool>(j, "s_i_o", true);
  w.lp_t = get_or<int64_t>(j, "lp_t", 0);
  w.sb_v = get_or<double>(j, "sb_v", 0.0);
  w.sb_t = get_or<int32_t>(j, "sb_t", 0);
  w.sb_a = get_or<bool>(j, "sb_a", false);
  w.ob_v = get_or<double>(j, "ob_v", 0.0);
  w.ob_t = get_or<int32_t>(j, "ob_t", 0);
  w.ob_u = get_or<int32_t>(j, "ob_u", 0);
  w.ob_a = get_or<bool>(j, "ob_a", false);
  w.sb_r = get_or<double>(j, "sb_r", 0.0);
  w.pnl_ss = get_or<int64_t>(j, "pnl_ss", 0);
  copy_text(w.start_at, get_or<std::string>(j, "start_at", "00:00"));
  w.start_at_active = get_or<bool>(j, "start_at_active", false);
  copy_text(w.stop_at, get_or<std::string>(j, "stop_at", "23:59"));
  w.stop_at_active = get_or<bool>(j, "stop_at_active", false);
  if (auto it = j.find("vars"); it != j.end()) {
    for (const json& v : *it) {
      AlgoVar var;
      copy_text(var.name, get_or<std::string>(v, "n", ""));
      var.value = get_or<double>(v, "v", 0.0);
      var.has_value = get_or<bool>(v, "nd", false);
      copy_text(var.value_text, get_or<std::string>(v, "vb", "0"));
      w.vars.push_back(var);
    }
  }
  if (auto it = j.find("obl"); it != j.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      char* end = nullptr;
      errno = 0;
      const long long id = std::strtoll(name.c_str(), &end, 10);
      if (name.empty() || *end != '\0' || errno == ERANGE) continue;
      if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) continue;
      const double base = value[0].get<double>(), level = value[1].get<double>();
      if (!std::isfinite(base) || !std::isfinite(level)) continue;
      w.obl[id] = {base, level};
    }
  }
  w.script = get_or<std::string>(j, "script", "-- Generated script\n");
  return read_blocks(w, ratio);
}

}  // namespace

std::string strategies_file_path(const std::string& owner) {
  return strategies_folder() + "strategies_" + account_file_stem(owner) + ".bin";
}

BlobStatus read_strategy_entry(const std::string& owner, const std::string& key, std::string& value) {
  value.clear();
  if (owner.empty()) return BlobStatus::kMissing;
  std::vector<std::pair<std::string, std::string>> entries;
  bool present = false;
  const bool whole = read_entries(owner, entries, present);
  for (auto& [k, v] : entries) {
    if (k == key) {
      value = std::move(v);
      return BlobStatus::kOk;
    }
  }
  if (!whole) return BlobStatus::kDamaged;
  return BlobStatus::kMissing;
}

std::string load_strategy_entry(const std::string& owner, const std::string& key) {
  std::string value;
  read_strategy_entry(owner, key, value);
  return value;
}

std::string load_strategies_blob(const std::string& owner) { return load_strategy_entry(owner, "strategies"); }

bool save_strategies_blob(const std::string& owner, const std::string& json_text) {
  return write_entries(owner, {{"strategies", json_text}});
}

bool save_strategy_entry(const std::string& owner, const std::string& key, const std::string& value) {
  if (owner.empty()) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  bool present = false;
  if (!read_entries(owner, entries, present)) return false;  // never rewrite a damaged file
  std::map<std::string, std::string> all(entries.begin(), entries.end());
  all[key] = value;
  return write_entries(owner, all);
}

std::string strategies_document(std::vector<AlgoWindow>& windows, float shared_col_w, float current_scale) {
  json root = json::object();
  root["curr_gs"] = finite_or(static_cast<double>(current_scale), 1.0);
  root["shared_col_w"] = finite_or(static_cast<double>(shared_col_w));
  json list = json::array();
  for (AlgoWindow& w : windows) {
    w.script = ScriptGenerator::generate(w.blocks, w);
    list.push_back(window_to_json(w));
  }
  root["strategies"] = std::move(list);
  return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

DocumentRead parse_strategies_document(const std::string& text, float current_scale, std::vector<AlgoWindow>& windows) {
  DocumentRead result;
  try {
    json root = json::parse(text);
    const json* list = nullptr;
    float saved_scale = 1.0f;
    if (root.is_object() && root.contains("strategies")) {
      list = &root["strategies"];
      result.shared_col_w = get_or<float>(root, "shared_col_w", 0.0f);
      result.has_shared_col_w = true;
      saved_scale = get_or<float>(root, "curr_gs", 1.0f);
    } else if (root.is_array()) {
      list = &root;
      if (!root.empty()) {
        result.shared_col_w = get_or<float>(root[0], "l_c_w", 0.0f);
        result.has_shared_col_w = true;
      }
    } else {
      result.ok = false;
      return result;
    }
    result.recognised = true;
    if (!list->is_array()) throw std::runtime_error("strategies is not a list");
    if (!(saved_scale > 0.0f)) saved_scale = 1.0f;
    const float ratio = current_scale / saved_scale;
    const bool rescale = std::fabs(ratio - 1.0f) > 0.001f;
    if (rescale) result.shared_col_w *= ratio;
    for (const json& item : *list) {
      AlgoWindow w;
      if (!window_from_json(item, w, ratio, rescale)) result.ok = false;  // loading goes on
      windows.push_back(std::move(w));
    }
  } catch (const std::exception& e) {
    std::cerr << "[Strategies] workspace read stopped: " << e.what() << "\n";
    result.ok = false;
  }
  return result;
}
