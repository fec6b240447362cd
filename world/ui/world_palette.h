#pragma once
// The World page's colours, in one place for its drawing and for the tests that read its pixels
// back from the screen (the daylight tint is blended over whatever lies under it).
#include <imgui.h>

namespace WorldPalette {
inline constexpr ImVec4 kPageBackground{0.086f, 0.094f, 0.114f, 1};
inline constexpr ImVec4 kHeaderButton{0.141f, 0.157f, 0.176f, 1};
inline constexpr ImVec4 kHeaderButtonActive{0.275f, 0.298f, 0.325f, 1};
inline constexpr ImVec4 kHeaderButtonLabel{0.667f, 0.667f, 0.667f, 1};
inline constexpr ImVec4 kMapBackground{0.01f, 0.01f, 0.02f, 1};
inline constexpr ImVec4 kCountryFill{0.06f, 0.06f, 0.08f, 1};
inline constexpr ImVec4 kCoastline{0.25f, 0.25f, 0.3f, 0.6f};
inline constexpr ImVec4 kLandBorder{0.2f, 0.2f, 0.25f, 0.3f};
inline constexpr ImVec4 kCountryLabel{0.6f, 0.6f, 0.6f, 1};
inline constexpr ImVec4 kMeridian{1, 1, 1, 0.08f};
inline constexpr ImVec4 kPlaceNormal{0.5f, 0.5f, 0.5f, 0.8f};
inline constexpr ImVec4 kPlaceHovered{1, 1, 1, 1};
inline constexpr ImVec4 kPlaceSelected{0.25f, 0.45f, 0.92f, 1};
inline constexpr ImVec4 kBoxFill{0.1f, 0.11f, 0.13f, 0.92f};
inline constexpr ImVec4 kBoxBorder{1, 1, 1, 0.15f};
inline constexpr ImVec4 kBoxDivider{1, 1, 1, 0.12f};
inline constexpr ImVec4 kBoxCountry{0.7f, 0.7f, 0.75f, 1};
inline constexpr ImVec4 kBoxPopulation{0.55f, 0.55f, 0.55f, 1};
inline constexpr ImVec4 kWeatherUnavailable{0.8f, 0.4f, 0.4f, 1};
inline constexpr ImVec4 kDaylight{1, 0.97f, 0.85f, 0.07f};  // over the places and the info box
inline constexpr ImVec4 kTerminator{1, 0.97f, 0.85f, 0.4f};
}  // namespace WorldPalette
