#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace rpxtest {

namespace {

// A window that went between two requests answers with an error; Xlib's
// own handler would end the process. The handler is the process's, so
// the one in place before (the toolkit's, in a test program) comes back.
bool failed = false;
int NoteFailure(Display*, XErrorEvent*) {
    failed = true;
    return 0;
}

// Where a channel sits in a pixel of the screen: the place of its mask's
// lowest bit, and its largest value.
void Channel(unsigned long mask, int* shift, unsigned long* max) {
    *shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++*shift;
    }
    *max = mask;
}

uint8_t Scale(unsigned long pixel, int shift, unsigned long max) {
    return max == 0 ? 0 : static_cast<uint8_t>(((pixel >> shift) & max) * 255 / max);
}

// Reads the window's rectangle from the root window: the screen itself,
// whatever window draws each part of it.
bool Read(Display* display, Window window, RgbImage* image) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || failed ||
        attributes.map_state != IsViewable) {
        return false;
    }
    const Window root = attributes.root;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) || failed) return false;
    XWindowAttributes screen;
    if (!XGetWindowAttributes(display, root, &screen)) return false;
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + attributes.width, screen.width);
    const int bottom = std::min(y + attributes.height, screen.height);
    if (right <= left || bottom <= top) return false;
    const int width = right - left, height = bottom - top;
    XImage* pixels = XGetImage(display, root, left, top, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (pixels == nullptr) return false;
    int red_shift, green_shift, blue_shift;
    unsigned long red_max, green_max, blue_max;
    Channel(pixels->red_mask, &red_shift, &red_max);
    Channel(pixels->green_mask, &green_shift, &green_max);
    Channel(pixels->blue_mask, &blue_shift, &blue_max);
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    image->rgb.resize(static_cast<size_t>(width) * height * 3);
    uint8_t* out = image->rgb.data();
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(pixels, column, row);
            *out++ = Scale(pixel, red_shift, red_max);
            *out++ = Scale(pixel, green_shift, green_max);
            *out++ = Scale(pixel, blue_shift, blue_max);
        }
    }
    XDestroyImage(pixels);
    return true;
}

}  // namespace

bool ReadWindowOnScreen(const std::string& name, unsigned long window, RgbImage* image) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    failed = false;
    XErrorHandler before = XSetErrorHandler(NoteFailure);
    const bool read = Read(display, window, image);
    XSync(display, False);
    XSetErrorHandler(before);
    XCloseDisplay(display);
    return read && !failed;
}

}  // namespace rpxtest
