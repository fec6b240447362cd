#pragma once
// The fifteen PRISM settings and the "_prism_cfg.bin" layout: an 8-byte header, a 112-byte
// global block, then 96-byte entries of per-symbol overrides. Unset values are stored as -9999.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kPrismParamCount = 15;
inline constexpr int kPrismAssetParamCount = 9;  // the first nine exist per symbol too
inline constexpr uint32_t kPrismConfigMagic = 0x50524346;
inline constexpr uint16_t kPrismConfigVersion = 1;
inline constexpr size_t kPrismConfigHeaderSize = 8;
inline constexpr size_t kPrismGlobalBlockSize = 112;
inline constexpr size_t kPrismAssetEntrySize = 96;
inline constexpr int32_t kPrismUnsetInt = -9999;
inline constexpr double kPrismUnsetReal = -9999.0;

struct PrismParamInfo {
  const char* name;
  bool integer;             // int32 in the file, "%d" in the edit text
  double fallback;          // built-in default
  const char* initial_text; // edit text before the first fill
};

extern const std::array<PrismParamInfo, kPrismParamCount> kPrismParams;

enum PrismParamIndex {
  kEmaSlow, kKAtr, kMaxBars, kBodyMin, kThrTrend, kThrRange, kRsiOb, kRsiOs, kRsiBullLow,
  kMomScale, kSentiment, kTrendTfs, kTrendStr, kRegimeHyst, kMomOh
};

// One optional value; integer parameters hold whole numbers.
struct PrismParam {
  double value = 0;
  bool set = false;
};

struct PrismGlobalParams {
  std::array<PrismParam, kPrismParamCount> values{};
  bool any_set() const;
};

struct PrismAssetParams {
  std::array<PrismParam, kPrismAssetParamCount> values{};
  bool any_set() const;
};

// A value fit to reach the engine: not finite, or an EMA period below 1, gives the default.
double sanitize_param(int index, double value);

// Edit text of a value: "%d" for integers, "%.4g" for reals.
void format_param(int index, double value, char (&text)[16]);
// Value of an edit text; a text without a number gives the built-in default.
double parse_param(int index, const char* text);
// Why a typed text can't become a value, or nullptr when it can. Refused are the numbers the
// file loader would replace: not finite, and an EMA period below 1; and whole numbers beyond
// the file's 32-bit range. A text without a number is not refused (it means the default).
const char* param_text_problem(int index, const char* text);

std::string pack_global_params(const PrismGlobalParams& params);   // 112 bytes
PrismGlobalParams unpack_global_params(std::string_view block);     // needs 112 bytes
std::string pack_asset_params(const std::string& symbol, const PrismAssetParams& params);  // 96 bytes
PrismAssetParams unpack_asset_params(std::string_view entry, std::string& symbol);         // needs 96 bytes
