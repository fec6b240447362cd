#pragma once
// Draws the current frame of the "loading.png" strip at the cursor, 34 units square.
#include <cstdint>

// Nothing is drawn without a texture or when the strip is narrower than one frame.
void draw_loading_sprite(uint32_t texture, int32_t sheet_width, float scale);
