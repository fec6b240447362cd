#include "shell/file_names.h"

std::string account_file_stem(std::string_view title) {
  std::string out(title);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}
