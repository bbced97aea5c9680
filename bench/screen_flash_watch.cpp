// Watches an X display for white flashes in the picture of whichever player's window is on it,
// so that every player is timed the same way: by what reaches the screen. Every 2 ms it reads a
// small block at the middle of the largest window shown and writes one line, at once, for each
// change from a picture to a white one:
//   flash SECONDS       monotonic clock (CLOCK_MONOTONIC), the clock the sound's log uses
//   window X Y W H      whenever the watched window (or its place) changes
// Runs until SIGTERM or SIGINT.
// Usage: screen_flash_watch OUT_FILE      (DISPLAY names the display)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator!=(const Box &o) const { return x != o.x || y != o.y || w != o.w || h != o.h; }
};

// The largest viewable window directly under the root, in root coordinates.
Box largest_window(Display *display, Window root)
{
    Box best;
    Window parent = 0;
    Window root_back = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root_back, &parent, &children, &count))
        return best;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.c_class != InputOutput)
            continue;
        if (attributes.width * attributes.height > best.w * best.h)
            best = {attributes.x, attributes.y, attributes.width, attributes.height};
    }
    if (children)
        XFree(children);
    return best;
}

int ignore_errors(Display *, XErrorEvent *) { return 0; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_flash_watch OUT_FILE\n");
        return 2;
    }
    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    // A window may go away between the look and the read.
    XSetErrorHandler(ignore_errors);
    std::signal(SIGTERM, [](int) { stop_requested = 1; });
    std::signal(SIGINT, [](int) { stop_requested = 1; });
    const Window root = DefaultRootWindow(display);
    const int screen_w = DisplayWidth(display, DefaultScreen(display));
    const int screen_h = DisplayHeight(display, DefaultScreen(display));

    constexpr int BLOCK_W = 64;
    constexpr int BLOCK_H = 16;
    Box window;
    double looked = 0.0;
    bool was_white = false;
    while (!stop_requested) {
        const double now = now_seconds();
        if (now - looked > 0.25) {
            looked = now;
            const Box found = largest_window(display, root);
            if (found != window) {
                window = found;
                std::fprintf(out, "window %d %d %d %d\n", window.x, window.y, window.w, window.h);
                std::fflush(out);
            }
        }
        bool white = false;
        if (window.w >= BLOCK_W && window.h >= BLOCK_H) {
            // A little above the middle: below it our player has its control bar.
            int x = window.x + window.w / 2 - BLOCK_W / 2;
            int y = window.y + window.h * 45 / 100 - BLOCK_H / 2;
            x = x < 0 ? 0 : (x + BLOCK_W > screen_w ? screen_w - BLOCK_W : x);
            y = y < 0 ? 0 : (y + BLOCK_H > screen_h ? screen_h - BLOCK_H : y);
            XImage *image = XGetImage(display, root, x, y, BLOCK_W, BLOCK_H, AllPlanes, ZPixmap);
            if (image) {
                white = true;
                for (int j = 0; j < BLOCK_H && white; ++j) {
                    for (int i = 0; i < BLOCK_W; ++i) {
                        const unsigned long pixel = XGetPixel(image, i, j);
                        if ((pixel >> 16 & 0xff) <= 230 || (pixel >> 8 & 0xff) <= 230 || (pixel & 0xff) <= 230) {
                            white = false;
                            break;
                        }
                    }
                }
                XDestroyImage(image);
            }
        }
        if (white && !was_white) {
            std::fprintf(out, "flash %.6f\n", now);
            std::fflush(out);
        }
        was_white = white;
        const timespec pause{0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    std::fclose(out);
    XCloseDisplay(display);
    return 0;
}
