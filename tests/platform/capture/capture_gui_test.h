// Shared by the window's capture tests and their entry point.
#pragma once

class TXvfb;

inline constexpr int kGuiScreenW = 400, kGuiScreenH = 300;

// The private X server Qt runs on, or null when none could be started.
const TXvfb* CaptureGuiServer();
