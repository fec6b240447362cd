#pragma once
// A page window's rectangle kept in AppState: placed from it on first use, then kept clear of
// the sidebar and the ticker bar and written back every frame. Positions are relative to the
// main viewport.
#include <imgui.h>

#include "shell/app_state.h"

// Before Begin: the stored rectangle when it is set (x != -1), else the default placement;
// both in units already multiplied by the UI scale.
void place_window_on_first_use(const Rect& stored, ImVec2 default_pos, ImVec2 default_size);

// Before End: keeps the window's corner at or right of viewport x + 40 units and at or below
// y + 52 units (clear of the sidebar and the ticker bar), then stores its rectangle.
void keep_window_rect(Rect& stored, float scale);
