#include "strategies/script_generator.h"

#include <cstdio>
#include <cstring>

namespace {

// Named variables in order; a variable with an empty name has no number.
std::vector<std::string> named_vars(const AlgoWindow& window) {
  std::vector<std::string> names;
  for (const AlgoVar& v : window.vars) {
    std::string name(v.name, strnlen(v.name, sizeof(v.name)));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string modifier(const std::string& x, int32_t op, double value, int32_t unit) {
  const char* op_text = op == 0 ? " + " : " - ";
  if (unit == 0) return "(" + x + op_text + x + " * " + format_script_number(value / 100.0) + ")";
  return "(" + x + op_text + format_script_number(value) + ")";
}

std::string indent(int depth) { return std::string(static_cast<size_t>(depth) * 4, ' '); }

const char* direction_text(int32_t p_dir) { return p_dir == 0 ? "LONG" : "SHORT"; }

std::string if_left(const AlgoBlock& b, const AlgoWindow& w, bool in_barman) {
  switch (b.p1) {
    case 0: return "price";
    case 1: return "order_price";
    case 2: return "order_amount";
    case 3: return "level";
    case 6: return "strat_budget";
    case 7: return "order_budget";
    default: break;
  }
  if (b.p1 < 0) return "";
  if (in_barman && b.p1 == 8) return "barman.MOVE";
  if (in_barman && b.p1 == 9) return "barman.VOLATILITY";
  return var_reference_expr(w, int64_t{b.p1} - (in_barman ? 10 : 8));
}

std::string if_right(const AlgoBlock& b, const AlgoWindow& w, bool in_barman) {
  switch (b.p2) {
    case 0: return "price";
    case 1: return "order_price";
    case 2: return "order_amount";
    case 3: return "level";
    case 4: return format_script_number(b.m_val);
    case 5: return "strat_budget";
    case 6: return "order_budget";
    default: break;
  }
  if (in_barman && b.p2 == 7) return "barman.MOVE";
  if (in_barman && b.p2 == 8) return "barman.VOLATILITY";
  return var_reference_expr(w, int64_t{b.p2} - (in_barman ? 9 : 7));
}

const char* compare_text(int32_t op) {
  switch (op) {
    case 0: return ">";
    case 1: return "<";
    case 2: return "==";
    case 3: return ">=";
    case 4: return "<=";
    default: return ">";
  }
}

// Operands past the fixed list: inside a BARMAN branch MOVE and VOLATILITY come first.
std::string tail_operand(int32_t index, int first, bool in_barman, const AlgoWindow& w) {
  int64_t k = int64_t{index} - first;
  if (in_barman) {
    if (k == 0) return "barman.MOVE";
    if (k == 1) return "barman.VOLATILITY";
    k -= 2;
  }
  return var_reference_expr(w, k);
}

std::string signal_price(const AlgoBlock& b, const AlgoWindow& w, bool in_prism, bool in_barman) {
  std::string x;
  if (b.s_p_t == 0) x = "price";
  else if (b.s_p_t == 1) x = "order_price";
  else if (b.s_p_t == 2) x = "level";
  else if (in_prism && b.s_p_t == 3) x = "prism_price()";
  else x = tail_operand(b.s_p_t, in_prism ? 4 : 3, in_barman, w);
  if (b.s_p_m) x = modifier(x, b.s_p_o, b.s_p_v, b.s_p_u);
  return x;
}

std::string signal_amount(const AlgoBlock& b, const AlgoWindow& w) {
  switch (b.s_a_t) {
    case 0: return b.s_a_m ? modifier("order_amount", b.s_a_o, b.s_a_v_m, b.s_a_u) : "order_amount";
    case 1: return format_script_number(b.s_a_v);
    case 2: return "order_budget";
    default: return var_reference_expr(w, int64_t{b.s_a_t} - 3);
  }
}

std::string set_level_text(const AlgoBlock& b, int depth) {
  std::string base = b.lvl_b_s != 0 ? "order_price" : "price";
  if (b.lvl_b_m) base = modifier(base, b.lvl_b_o, b.lvl_b_v, b.lvl_b_u);
  std::string level;
  if (b.lvl_s_s == 0 && b.lvl_s_m && b.lvl_s_u == 0) {
    level = std::string("price") + (b.lvl_s_o == 0 ? " + " : " - ") + "(price - " + base + ") * " +
            format_script_number(b.lvl_s_v / 100.0);
  } else {
    level = b.lvl_s_s == 0 ? "price" : b.lvl_s_s == 1 ? "order_price" : base;
    if (b.lvl_s_m) level = modifier(level, b.lvl_s_o, b.lvl_s_v, b.lvl_s_u);
  }
  return indent(depth) + "set_base(" + base + ")\n" + indent(depth) + "set_level(" + level + ")";
}

std::string wait_text(const AlgoBlock& b, const AlgoWindow& w, bool in_prism) {
  if (b.w_m == 1) return "wait(" + std::to_string(b.w_t) + ")";
  std::string x;
  if (b.w_p_s == 0) x = b.w_p_m ? modifier("price", b.w_p_o, b.w_p_v_m, b.w_p_u) : "price";
  else if (b.w_p_s == 1) x = format_script_number(b.w_p_v);
  else if (in_prism && b.w_p_s == 2) x = "prism_price()";
  else x = var_reference_expr(w, int64_t{b.w_p_s} - (in_prism ? 3 : 2));
  return "wait_until_price(" + x + ")";
}

std::string var_text(const AlgoBlock& b, const AlgoWindow& w, bool in_barman) {
  std::string t = b.c_v_pt == 1 ? format_script_number(b.c_v_pv) : var_source_expr(b.cv_s, in_barman, w);
  if (b.cv_m) {
    if (b.cv_mt == 1 && b.cv_u == 0) {
      const double g = b.cv_v / 100.0;
      switch (b.cv_o) {
        case 0: t = "(" + t + " * " + format_script_number(1.0 + g) + ")"; break;
        case 1: t = "(" + t + " * " + format_script_number(1.0 - g) + ")"; break;
        case 2: t = "(" + t + " * " + format_script_number(g) + ")"; break;
        case 3: t = "(" + t + " / " + format_script_number(g) + ")"; break;
        default: break;
      }
    } else if (b.cv_o >= 0 && b.cv_o <= 3) {
      static const char* const ops[] = {"+", "-", "*", "/"};
      const std::string operand = b.cv_mt == 0 ? var_source_expr(b.cv_mv, in_barman, w) : format_script_number(b.cv_v);
      t = "(" + t + " " + ops[b.cv_o] + " " + operand + ")";
    }
  }
  return "set_var(" + lua_quote(b.c_s) + ", " + t + ")";
}

}  // namespace

std::string lua_quote(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\%03u", static_cast<unsigned>(u));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '\'';
  return out;
}

std::string format_script_number(double value) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%.10f", value);
  std::string s = buf;
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s += '0';
  return s;
}

std::string var_reference_expr(const AlgoWindow& window, int64_t n) {
  std::vector<std::string> names = named_vars(window);
  if (n < 0 || static_cast<size_t>(n) >= names.size()) return "get_var('--')";
  return "get_var(" + lua_quote(names[static_cast<size_t>(n)]) + ")";
}

std::string var_source_expr(int32_t n, bool in_barman, const AlgoWindow& window) {
  static const char* const fixed[] = {"price", "order_price", "order_amount", "base", "level", "strat_budget",
                                      "order_budget"};
  if (n < 0) return "get_var('--')";
  if (n < 7) return fixed[n];
  if (in_barman) {
    if (n == 7) return "barman.MOVE";
    if (n == 8) return "barman.VOLATILITY";
    return var_reference_expr(window, int64_t{n} - 9);
  }
  return var_reference_expr(window, int64_t{n} - 7);
}

void emit_block_lines(const AlgoBlock& b, int depth, std::vector<ScriptLine>& lines, const AlgoWindow& w,
                      bool in_prism, bool in_barman) {
  const std::string pad = indent(depth);
  auto children = [&](bool prism_flag, bool barman_flag) {
    for (const AlgoBlock& child : b.children) emit_block_lines(child, depth + 1, lines, w, prism_flag, barman_flag);
    lines.push_back({pad + "end", kBlockIf});
  };
  switch (b.type) {
    case kBlockIf:
      if (b.p1 == 4) {
        lines.push_back({pad + "if prism('" + direction_text(b.p_dir) + "') then", kBlockIf});
        children(true, in_barman);
      } else if (b.p1 == 5) {
        static const char* const tfs[] = {"5m", "15m", "30m", "1h", "4h", "1d", "ANY"};
        const char* tf = b.b_tf >= 0 && b.b_tf <= 6 ? tfs[b.b_tf] : "ANY";
        const int32_t count = b.b_tf == 6 ? 0 : b.b_cnt;
        lines.push_back({pad + "if barman('" + direction_text(b.p_dir) + "', '" + tf + "', " + std::to_string(count) +
                             ") then",
                         kBlockIf});
        children(in_prism, true);
      } else {
        std::string right = if_right(b, w, in_barman);
        if (b.mod && b.p2 != 4) right = modifier(right, b.m_op, b.m_val, b.m_u);
        lines.push_back(
            {pad + "if " + if_left(b, w, in_barman) + " " + compare_text(b.op) + " " + right + " then", kBlockIf});
        children(in_prism, in_barman);
      }
      break;
    case kBlockSignal:
      if (b.s_t == 0 || b.s_t == 1) {
        lines.push_back({pad + "order(" + (b.s_t == 0 ? "'SELL'" : "'BUY'") + ", " + signal_amount(b, w) + ", " +
                             signal_price(b, w, in_prism, in_barman) + ", " + (b.s_a_t == 2 ? "true" : "false") + ")",
                         kBlockSignal});
      } else if (b.s_t == 2) {
        lines.push_back({set_level_text(b, depth), kBlockSignal});
      }
      break;
    case kBlockWait: lines.push_back({pad + wait_text(b, w, in_prism), kBlockWait}); break;
    case kBlockCmd:
      lines.push_back({pad + "cmd('" + (b.c_t == 0 ? "RUN" : "STOP") + "', " + lua_quote(b.c_s) + ")", kBlockCmd});
      break;
    case kBlockVar: lines.push_back({pad + var_text(b, w, in_barman), kBlockVar}); break;
    default: break;
  }
}

std::vector<ScriptLine> generate_lines(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window) {
  std::vector<ScriptLine> lines;
  for (const AlgoBlock& b : blocks) emit_block_lines(b, 0, lines, window, false, false);
  return lines;
}

nlohmann::json script_trailer(const std::vector<AlgoBlock>& blocks, const AlgoWindow& w) {
  nlohmann::json j = nlohmann::json::object();
  nlohmann::json list = nlohmann::json::array();
  for (const AlgoBlock& b : blocks) list.push_back(algo_block_to_json(b));
  j["blocks"] = std::move(list);
  j["side"] = w.side;
  j["ticker"] = w.ticker;
  j["title"] = w.title;
  j["settings_h"] = finite_or(static_cast<double>(w.set_h));
  j["show_settings"] = w.show_set;
  put_budget_json(j, w);
  return j;
}

std::string find_script_trailer(std::string_view script) {
  size_t at = std::string_view::npos;
  for (size_t pos = script.rfind(kMetadataMarker); pos != std::string_view::npos;
       pos = pos == 0 ? std::string_view::npos : script.rfind(kMetadataMarker, pos - 1)) {
    if (pos == 0 || script[pos - 1] == '\n') {
      at = pos;
      break;
    }
  }
  if (at == std::string_view::npos) return "";
  const size_t start = at + std::strlen(kMetadataMarker) + 1;
  if (start >= script.size()) return "";
  std::string_view text = script.substr(start);
  text = text.substr(0, text.find('\n'));  // the trailer is one line
  const size_t last = text.find_last_of("}]");
  if (last != std::string_view::npos) text = text.substr(0, last + 1);
  return std::string(text);
}

std::string ScriptGenerator::generate(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window) {
  std::string out;
  for (const ScriptLine& line : generate_lines(blocks, window)) {
    out += line.text;
    out += '\n';
  }
  out += "\n-- METADATA: ";
  out += script_trailer(blocks, window).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '\n';
  return out;
}
