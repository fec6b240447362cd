/*
 * Converts the fifteen PRISM settings between the settings window's edit texts, in-memory optional
 * values and the fixed-size little-endian blocks of the settings file. Every conversion looks up
 * the parameter's row in kPrismParams by index, so the table's order must follow PrismParamIndex.
 * Values reaching memory from text or from the file pass through sanitize_param.
 * param_text_problem refuses the texts that sanitizing or the 32-bit file field would otherwise
 * change.
 */
#include "prism/prism_config_format.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "prism/prism_file_io.h"
#include "shell/format.h"

// Each row gives the name, whether the value is a whole number, the built-in default and the first
// edit text. The row order fixes each value's place in the file blocks, and the first nine rows
// are also the per-symbol ones.
const std::array<PrismParamInfo, kPrismParamCount> kPrismParams = {{
    {"ema_slow", true, 50, "50"},
    {"k_atr", false, 1.1, "1.1"},
    {"max_bars", true, 2, "2"},
    {"body_min", false, 0.35, "0.35"},
    {"thr_trend", false, 45, "45.0"},
    {"thr_range", false, 50, "50.0"},
    {"rsi_ob", false, 75, "75.0"},
    {"rsi_os", false, 25, "25.0"},
    {"rsi_bull_low", false, 55, "55.0"},
    {"mom_scale", false, 0.14, "0.14"},
    {"sentiment", false, -1.0, "-1.0"},
    {"trend_tfs", true, 3, "3"},
    {"trend_str", false, 0.2, "0.2"},
    {"regime_hyst", true, 3, "3"},
    {"mom_oh", false, 80, "80.0"},
}};

namespace {

// Whole number in int32 range; NaN counts as 0.
int32_t to_int32(double v) {
  // NaN is the only value unequal to itself.
  if (!(v == v)) return 0;
  // Clamping comes before the cast, which would be undefined out of range; 3e9 and +infinity both
  // give 2147483647.
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  // Truncates toward zero: 2.9 gives 2, -2.9 gives -2.
  return static_cast<int32_t>(v);
}

void pack_value(std::string& out, int index, const PrismParam& p) {
  // Integers take 4 bytes and reals 8; an unset value is written as the -9999 marker of its width.
  if (kPrismParams[index].integer)
    put_raw(out, p.set ? to_int32(p.value) : kPrismUnsetInt);
  else
    put_raw(out, p.set ? p.value : kPrismUnsetReal);
}

// Reads one value at `offset` and returns the offset after it.
uint64_t unpack_value(std::string_view in, uint64_t offset, int index, PrismParam& p) {
  if (kPrismParams[index].integer) {
    const auto v = get_raw<int32_t>(in, offset);
    // Reading the marker back means unset; any other value counts as set.
    p = PrismParam{static_cast<double>(v), v != kPrismUnsetInt};
  } else {
    const auto v = get_raw<double>(in, offset);
    p = PrismParam{v, v != kPrismUnsetReal};
  }
  // A file holding NaN, infinity or an EMA period below 1 thus yields the default instead of
  // passing it on.
  if (p.set) p.value = sanitize_param(index, p.value);
  return offset + (kPrismParams[index].integer ? 4 : 8);
}

}  // namespace

bool PrismGlobalParams::any_set() const {
  for (const PrismParam& p : values)
    if (p.set) return true;
  return false;
}

bool PrismAssetParams::any_set() const {
  for (const PrismParam& p : values)
    if (p.set) return true;
  return false;
}

double sanitize_param(int index, double value) {
  if (!std::isfinite(value)) return kPrismParams[index].fallback;
  // Example: an ema_slow of 0 or -3 gives 50; the other parameters keep any finite value,
  // negatives included.
  if (index == kEmaSlow && value < 1) return kPrismParams[index].fallback;
  return value;
}

void format_param(int index, double value, char (&text)[16]) {
  if (kPrismParams[index].integer)
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(to_int32(value)));
  else
    format_g4(text, value);
}

double parse_param(int index, const char* text) {
  const PrismParamInfo& info = kPrismParams[index];
  double v;
  if (info.integer) {
    // Read wide so that an out-of-range number becomes the default instead of wrapping.
    const double wide = parse_double_or(text, info.fallback);
    // Example for max_bars: "5000000000" reads as 5e9, above 2147483647, so v becomes the default
    // 2.
    v = std::isfinite(wide) && wide >= std::numeric_limits<int32_t>::min() &&
                wide <= std::numeric_limits<int32_t>::max()
            ? parse_int_or(text, static_cast<int>(info.fallback))
            : info.fallback;
  } else {
    v = parse_double_or(text, info.fallback);
  }
  return sanitize_param(index, v);
}

const char* param_text_problem(int index, const char* text) {
  const PrismParamInfo& info = kPrismParams[index];
  const double wide = parse_double_or(text, info.fallback);
  // A text without a number yields the finite default here, so it passes.
  if (!std::isfinite(wide)) return "not a finite number";
  if (info.integer && (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()))
    return "too large for a whole number";
  // Example: "0" for ema_slow is refused, since sanitize_param would turn it into 50.
  if (index == kEmaSlow && parse_int_or(text, static_cast<int>(info.fallback)) < 1)
    return "a period must be at least 1";
  return nullptr;
}

std::string pack_global_params(const PrismGlobalParams& params) {
  std::string out;
  out.reserve(kPrismGlobalBlockSize);
  // Four integer fields of 4 bytes and eleven reals of 8 make 104 bytes; zeros pad the block to
  // 112.
  for (int i = 0; i < kPrismParamCount; ++i) pack_value(out, i, params.values[i]);
  out.append(kPrismGlobalBlockSize - out.size(), '\0');
  return out;
}

PrismGlobalParams unpack_global_params(std::string_view block) {
  PrismGlobalParams params;
  uint64_t offset = 0;
  for (int i = 0; i < kPrismParamCount; ++i) offset = unpack_value(block, offset, i, params.values[i]);
  return params;
}

std::string pack_asset_params(const std::string& symbol, const PrismAssetParams& params) {
  std::string out;
  out.reserve(kPrismAssetEntrySize);
  // The symbol takes 24 bytes and the nine values (two integers, seven reals) add 64, so 8 zero
  // bytes pad the entry to 96.
  put_symbol(out, symbol, 24);
  for (int i = 0; i < kPrismAssetParamCount; ++i) pack_value(out, i, params.values[i]);
  out.append(kPrismAssetEntrySize - out.size(), '\0');
  return out;
}

PrismAssetParams unpack_asset_params(std::string_view entry, std::string& symbol) {
  PrismAssetParams params;
  symbol = get_symbol(entry, 0, 24);
  uint64_t offset = 24;
  for (int i = 0; i < kPrismAssetParamCount; ++i) offset = unpack_value(entry, offset, i, params.values[i]);
  return params;
}
