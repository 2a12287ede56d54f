// What the screen of an X display shows, for the end-to-end tests: the
// pixels of the root window as the server holds them, which are what a
// person at that screen sees; and the same as `xwd -root` pieces it
// together.
//
// xwd reads a screen whose windows have more than one visual window by
// window, and a window that lies wholly inside a lower window of its
// visual is read through that lower window, where the server answers its
// covered part with black. GTK gives its windows a GL-capable visual of
// its own where OpenGL is at hand; a program that keeps that visual shows
// its dialogs black in xwd's picture, and in those of the tools built
// alike, while the screen shows them drawn.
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

// The same part of a picture of the whole screen in xwd's dump format
// (ZPixmap, true colour, as `xwd -root` writes it). False when the dump
// cannot be read or the window is not shown.
bool ReadWindowInScreenDump(const std::string& display, unsigned long window,
                            const std::string& dump, RgbImage* image);

// Whether the window has the visual of the screen's root window.
bool HasTheScreensVisual(const std::string& display, unsigned long window);

}  // namespace rpxtest

#endif
