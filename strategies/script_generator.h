#pragma once
// Lua text from a strategy's block chain, ending with a comment line that carries the blocks
// and the main settings as JSON (the only stored copy of the blocks).
#include "strategies/algo_window.h"

#include <string>
#include <string_view>
#include <vector>

struct ScriptLine {
  std::string text;  // without the final newline; SET LEVEL holds two lines joined by "\n"
  int32_t kind = 0;  // type of the block that produced it; an IF's "end" is 0
};

inline constexpr const char* kMetadataMarker = "-- METADATA:";

// A Lua string literal in single quotes holding `text` exactly: quotes, backslashes, line
// breaks and control bytes are escaped, so no user text can end the literal.
std::string lua_quote(std::string_view text);

// Fixed notation with 10 decimals, trailing zeros removed, at least one decimal.
std::string format_script_number(double value);

// get_var('<name>') of the n-th named variable, or get_var('--'). Operand arithmetic is done in
// 64 bits, so no stored index can overflow on its way here.
std::string var_reference_expr(const AlgoWindow& window, int64_t n);

// Text of a VAR block's source operand.
std::string var_source_expr(int32_t n, bool in_barman, const AlgoWindow& window);

void emit_block_lines(const AlgoBlock& block, int depth, std::vector<ScriptLine>& lines, const AlgoWindow& window,
                      bool in_prism, bool in_barman);

std::vector<ScriptLine> generate_lines(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window);

// The trailer object: blocks and main settings.
nlohmann::json script_trailer(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window);

// The JSON text of a script's trailer: the rest of the line after the last marker that starts
// a line, cut after its last '}' or ']'. Empty when the script has none.
std::string find_script_trailer(std::string_view script);

class ScriptGenerator {
 public:
  static std::string generate(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window);
};
