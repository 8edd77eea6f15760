#pragma once

// Halvyn's entry: the first start in a user session serves the front end until its window
// closes and returns the event loop's code; a later start tells the running one and the front
// end about itself, shows a message box and returns 0. Without a display (no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM) Halvyn runs on Qt's offscreen platform, and the
// message box's text goes to the standard error output instead.
//
// Test hook: HALVYN_MESSAGEBOX_AUTOCLOSE_MS=N makes each message box dismiss itself after N
// milliseconds, as if Yes had been pressed. Users never set it.
int runHalvyn(int &argc, char **argv);
