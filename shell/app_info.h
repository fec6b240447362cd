#pragma once
// The product's name as the window title and the About panel show it.
inline constexpr const char* kProductTitle = "Vexalon - Spot Market Terminal";
