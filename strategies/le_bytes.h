/*
 * Appends and reads 32-bit lengths as four bytes, least significant first, so 0x01020304 is stored
 * as 04 03 02 01.
 */
#pragma once
// Little-endian 32-bit lengths of the strategy files.
#include <cstdint>
#include <string>

inline void put_u32_le(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint32_t get_u32_le(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}
