// Shared by the window-manager tests and their entry point.
#pragma once

#include <string>

inline constexpr int kWmScreenW = 1280, kWmScreenH = 800;

// Why no window manager runs (null when one does).
const std::string* WindowManagerProblem();
