#pragma once
// The product's name as the window title and the About panel show it.
inline constexpr const char* kProductName = "Vexalon";
inline constexpr const char* kProductTitle = "Vexalon - Spot Market Desk";
inline constexpr const char* kProductVersion = "Version: 0.0.2 alpha";
inline constexpr const char* kProductCredits = "(c) 2026 The Vexalon developers";
