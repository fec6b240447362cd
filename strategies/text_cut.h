#pragma once
// Cutting user texts to a byte length without splitting a UTF-8 character.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Copies `text` into a terminated buffer, cut on a character boundary.
template <size_t N>
void copy_text(char (&dst)[N], std::string_view text) {
  std::string_view cut = utf8_prefix(text, N - 1);
  std::memcpy(dst, cut.data(), cut.size());
  dst[cut.size()] = '\0';
}

// A strategy name as part of a file name: blanks, '/', ':', '\' and control bytes become '_',
// so no name can reach outside its folder.
std::string safe_file_part(std::string_view text);
