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

// Where the window's rectangle lies on the screen, cut to the screen: its
// left, top, width and height. False when it is not shown.
bool Place(Display* display, Window window, int place[4]) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || failed ||
        attributes.map_state != IsViewable) {
        return false;
    }
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child) || failed)
        return false;
    XWindowAttributes screen;
    if (!XGetWindowAttributes(display, attributes.root, &screen)) return false;
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + attributes.width, screen.width);
    const int bottom = std::min(y + attributes.height, screen.height);
    if (right <= left || bottom <= top) return false;
    place[0] = left, place[1] = top, place[2] = right - left, place[3] = bottom - top;
    return true;
}

// Fills image with `width` x `height` pixels, each given by pixel(x, y)
// with the channel masks of the screen.
template <typename Pixel>
void Fill(int width, int height, unsigned long red_mask, unsigned long green_mask,
          unsigned long blue_mask, Pixel pixel, RgbImage* image) {
    int red_shift, green_shift, blue_shift;
    unsigned long red_max, green_max, blue_max;
    Channel(red_mask, &red_shift, &red_max);
    Channel(green_mask, &green_shift, &green_max);
    Channel(blue_mask, &blue_shift, &blue_max);
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    image->rgb.resize(static_cast<size_t>(width) * height * 3);
    uint8_t* out = image->rgb.data();
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long value = pixel(column, row);
            *out++ = Scale(value, red_shift, red_max);
            *out++ = Scale(value, green_shift, green_max);
            *out++ = Scale(value, blue_shift, blue_max);
        }
    }
}

// Reads the window's rectangle from the root window: the screen itself,
// whatever window draws each part of it.
bool Read(Display* display, Window window, RgbImage* image) {
    int place[4];
    if (!Place(display, window, place)) return false;
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), place[0], place[1],
                               static_cast<unsigned>(place[2]), static_cast<unsigned>(place[3]),
                               AllPlanes, ZPixmap);
    if (pixels == nullptr) return false;
    Fill(place[2], place[3], pixels->red_mask, pixels->green_mask, pixels->blue_mask,
         [&](int x, int y) { return XGetPixel(pixels, x, y); }, image);
    XDestroyImage(pixels);
    return true;
}

// A 32-bit field of an xwd dump's header, which is big-endian.
uint32_t Field(const std::string& dump, size_t index) {
    const auto* p = reinterpret_cast<const unsigned char*>(dump.data()) + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the window's rectangle from a dump of the whole screen.
bool ReadDump(Display* display, Window window, const std::string& dump, RgbImage* image) {
    int place[4];
    if (!Place(display, window, place) || dump.size() < 100) return false;
    const uint32_t header = Field(dump, 0), format = Field(dump, 2), width = Field(dump, 4),
                   height = Field(dump, 5), byte_order = Field(dump, 7), bits = Field(dump, 11),
                   stride = Field(dump, 12), colours = Field(dump, 19);
    const size_t start = size_t(header) + size_t(colours) * 12;
    const size_t bytes = bits / 8;
    if (format != ZPixmap || (bits != 24 && bits != 32) || stride < width * bytes ||
        dump.size() < start + size_t(stride) * height || uint32_t(place[0] + place[2]) > width ||
        uint32_t(place[1] + place[3]) > height)
        return false;
    const auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(dump.data()) + start +
                        size_t(place[1] + y) * stride + size_t(place[0] + x) * bytes;
        unsigned long value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= static_cast<unsigned long>(p[i]) << (8 * (byte_order == MSBFirst ? bytes - 1 - i : i));
        return value;
    };
    Fill(place[2], place[3], Field(dump, 15), Field(dump, 16), Field(dump, 17), pixel, image);
    return true;
}

// Runs `read` on the display with the failure handler in place.
template <typename Read>
bool WithDisplay(const std::string& name, Read read) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    failed = false;
    XErrorHandler before = XSetErrorHandler(NoteFailure);
    const bool done = read(display);
    XSync(display, False);
    XSetErrorHandler(before);
    XCloseDisplay(display);
    return done && !failed;
}

}  // namespace

bool ReadWindowOnScreen(const std::string& name, unsigned long window, RgbImage* image) {
    return WithDisplay(name, [&](Display* display) { return Read(display, window, image); });
}

bool ReadWindowInScreenDump(const std::string& name, unsigned long window, const std::string& dump,
                            RgbImage* image) {
    return WithDisplay(name, [&](Display* display) { return ReadDump(display, window, dump, image); });
}

bool HasTheScreensVisual(const std::string& name, unsigned long window) {
    return WithDisplay(name, [&](Display* display) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, window, &attributes) && !failed &&
               XVisualIDFromVisual(attributes.visual) ==
                   XVisualIDFromVisual(DefaultVisualOfScreen(attributes.screen));
    });
}

}  // namespace rpxtest
