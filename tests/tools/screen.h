// What the screen of an X display shows, for the end-to-end tests: the
// pixels of the root window as the server holds them, which are what a
// person at that screen sees.
//
// Not `xwd -root`: where windows of more than one visual share the screen,
// as the toolkit's windows (a GL-capable visual of its choice) and the
// root window (the server's default visual) do on Xvfb, xwd pieces the
// picture together window by window, and a window that lies wholly inside
// a lower window of the same visual is read through that lower window,
// where the server answers its covered part with black. Such a window
// (the progress window over the converter dialog, an about box over it)
// then shows black in xwd's picture while the screen shows it drawn.
#ifndef RAVELPAX_TESTS_TOOLS_SCREEN_H
#define RAVELPAX_TESTS_TOOLS_SCREEN_H

#include <string>

#include "tiff_fixture.h"

namespace rpxtest {

// Reads what the screen of `display` (":N") shows where the window
// `window` stands: its rectangle on the screen, the part of it that lies
// off the screen left out. False when the display cannot be reached, or
// the window is not shown (unmapped, gone, or wholly off the screen).
bool ReadWindowOnScreen(const std::string& display, unsigned long window, RgbImage* image);

}  // namespace rpxtest

#endif
