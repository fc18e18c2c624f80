#pragma once
// The program's entry: the single-instance guard, the screen-scaling choice,
// the application object with its start-up, and the event loop.

#include <QString>

namespace studio {

// The single-instance lock: "app_file.lock" in the user's runtime folder
// (XDG_RUNTIME_DIR), which no other user can write to; without one, a folder
// of this user's own under the temporary folder.
QString runGuardLockPath();

// Width in pixels of the X server's default screen, asked before the
// application object exists; 0 when no X server answers.
int displayWidthBeforeApplication();

// High-DPI scaling from a main-display width of 1920 on.
bool useHighDpiScaling(int screenWidth);

// main(): returns the process exit code.
int run(int argc, char** argv);

} // namespace studio
