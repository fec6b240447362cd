#pragma once
// The application's look: the UI font from the resource pack and the dark theme.
#include <cstdint>

// The window and clear colour of the whole interface.
inline constexpr float kBackgroundColour[4] = {0.106f, 0.114f, 0.137f, 1.0f};

// Adds "JetBrainsMono-Regular.ttf" from the resource pack at 14 x scale pixels (Latin and
// Cyrillic ranges) as the default font; the library's built-in font when the pack lacks it.
// True when the pack's font was used. Needs an ImGui context.
bool load_ui_font(float scale);

// Scales the dark style's sizes by `scale`, then sets the theme's own values and colours.
void apply_theme(float scale);
