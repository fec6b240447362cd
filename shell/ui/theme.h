#pragma once
// The application's look: the UI font from the resource pack and the dark theme.
#include <cstddef>
#include <cstdint>

// The window and clear colour of the whole interface.
inline constexpr float kBackgroundColour[4] = {0.106f, 0.114f, 0.137f, 1.0f};

// True when the bytes are a TrueType or OpenType font whose tables lie inside the data and
// that carries outlines and a Unicode character map.
bool font_data_usable(const uint8_t* data, size_t size);

// Adds "JetBrainsMono-Regular.ttf" from the resource pack at 14 x scale pixels (Latin and
// Cyrillic ranges) as the default font; the library's built-in font when the pack lacks it.
// A damaged font entry counts as absent. True when the pack's font was used. Needs an ImGui context.
bool load_ui_font(float scale);

// Scales the dark style's sizes by `scale`, then sets the theme's own values and colours.
void apply_theme(float scale);
