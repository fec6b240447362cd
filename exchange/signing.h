#pragma once
#include <string>
#include <string_view>

// HMAC-SHA256 of `data` under `key`, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
