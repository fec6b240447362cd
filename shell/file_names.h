#pragma once
// Account titles name per-account files ("<title>_test.bin", "<title>_prism_cfg.bin", ...).
#include <string>
#include <string_view>

// The title in a form that can only name a file inside the data folder: path separators and
// control bytes become '_', and a leading '.' becomes '_'. Ordinary titles come back unchanged.
std::string account_file_stem(std::string_view title);
