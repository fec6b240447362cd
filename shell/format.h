#pragma once
// Number texts shown to the user or stored in files.
#include <cstdint>
#include <string>

// Ring-buffer results: valid until the same thread makes three more calls of the same
// function (seven for format_amount). Copy a text to keep it longer.
const char* format_price(double value);
const char* format_amount(double value);

// Order-book texts (UI thread only: one shared buffer each).
const char* format_trimmed(double value, const char* printf_format);
const char* format_compact(double value);

std::string format_adaptive_number(double value);

// A Unix time in ms as local time through a strftime format ("%H:%M:%S", "%d.%m.%Y").
std::string local_time_text(int64_t time_ms, const char* format);
void format_g4(char (&buf)[16], double value);

double parse_double_or(const char* text, double fallback);
int parse_int_or(const char* text, int fallback);

uint64_t random_id();   // never 0
uint64_t random_seed();
