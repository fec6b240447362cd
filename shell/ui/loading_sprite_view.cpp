/*
 * Draws the loading animation's current frame from a horizontal strip texture and asks the frame
 * loop to draw again when the frame changes.
 */
#include "shell/ui/loading_sprite_view.h"

#include <imgui.h>

#include "shell/loading_sprite.h"
#include "shell/redraw.h"

void draw_loading_sprite(uint32_t texture, int32_t sheet_width, float scale) {
  if (texture == 0) return;
  const int frame = loading_sprite_frame(ImGui::GetTime(), sheet_width);
  if (frame < 0) return;
  // Without this, an idle loop would not draw again and the animation would stop on one frame.
  redraw_within(loading_sprite_next_change(ImGui::GetTime(), sheet_width));  // it turns while nothing else changes
  // Integer division gives the whole frames in the strip; each frame takes 1/frames of the texture
  // width, so with 10 frames, frame 3 spans u 0.3 to 0.4.
  const float frames = static_cast<float>(sheet_width / kLoadingFrameSize);
  const float size = kLoadingFrameSize * scale;
  ImGui::Image(ImTextureRef(static_cast<ImTextureID>(texture)), ImVec2(size, size),
               ImVec2(static_cast<float>(frame) / frames, 0), ImVec2(static_cast<float>(frame + 1) / frames, 1));
}
