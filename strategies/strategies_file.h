#pragma once
// The per-account strategies file: a small key/value container (uint32 count, then entries of
// uint8 key length, key, uint32 value length, value), scrambled with the machine key unless
// the owner is a test account. Its one entry "strategies" holds the workspace as JSON.
#include "strategies/algo_window.h"

#include <string>
#include <vector>

// strategies/strategies_<owner>.bin with the owner's account file stem.
std::string strategies_file_path(const std::string& owner);

enum class BlobStatus { kOk, kMissing, kDamaged };

// The value of `key` from the owner's file. kMissing: no owner, no file, a file of at most
// 4 bytes, or no entry of that key. kDamaged: an entry runs past the end of the file.
BlobStatus read_strategy_entry(const std::string& owner, const std::string& key, std::string& value);

std::string load_strategies_blob(const std::string& owner);
std::string load_strategy_entry(const std::string& owner, const std::string& key);

// Replace the owner's file atomically; false when nothing was written.
bool save_strategies_blob(const std::string& owner, const std::string& json_text);
bool save_strategy_entry(const std::string& owner, const std::string& key, const std::string& value);

// The workspace document: regenerates each window's script from its blocks first.
std::string strategies_document(std::vector<AlgoWindow>& windows, float shared_col_w, float current_scale);

// Reads a workspace document into `windows` (appending). `ok` is false when the text, a window
// or a window's blocks failed to read: the windows (and blocks) read before the failure stay, and
// a window whose blocks failed is kept while loading goes on.
struct DocumentRead {
  bool ok = true;
  bool recognised = false;  // the root was an object with "strategies" or an array
  float shared_col_w = 0.0f;
  bool has_shared_col_w = false;
};
DocumentRead parse_strategies_document(const std::string& text, float current_scale, std::vector<AlgoWindow>& windows);
