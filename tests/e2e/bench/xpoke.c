/* Makes one change on an X display the moment a line asks for it, so a
 * benchmark knows when the change happened (no process start in between), and
 * watches one pixel of the screen for a colour.
 * Lines on stdin:
 *   "raise WINDOW"  (a window id, 0x... or decimal): synced, then "ok";
 *   "click BUTTON": synced, then "ok";
 *   "watch X Y RRGGBB TOLERANCE TIMEOUT_MS": reads the root window's pixel at
 *     X, Y about every millisecond until each channel is within TOLERANCE of
 *     the colour; prints "seen MS" (wall clock, milliseconds since the epoch,
 *     as the benchmark's own clock) or "timeout". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int close_to(int a, int b, int tolerance) { return abs(a - b) <= tolerance; }

static void watch(Display* dpy, int x, int y, unsigned long rgb, int tolerance, int timeout_ms) {
  Window root = DefaultRootWindow(dpy);
  const double end = now_ms() + timeout_ms;
  const struct timespec step = {0, 1000000};
  while (now_ms() < end) {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    const double at = now_ms();
    if (img) {
      const unsigned long p = XGetPixel(img, 0, 0);
      XDestroyImage(img);
      if (close_to((int)((p >> 16) & 0xff), (int)((rgb >> 16) & 0xff), tolerance) &&
          close_to((int)((p >> 8) & 0xff), (int)((rgb >> 8) & 0xff), tolerance) &&
          close_to((int)(p & 0xff), (int)(rgb & 0xff), tolerance)) {
        printf("seen %.1f\n", at);
        return;
      }
    }
    nanosleep(&step, NULL);
  }
  printf("timeout\n");
}

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xpoke: cannot open the display\n");
    return 1;
  }
  char line[256];
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    char what[32];
    unsigned long arg = 0;
    int x, y, tolerance, timeout_ms;
    unsigned long rgb;
    if (sscanf(line, "watch %d %d %lx %d %d", &x, &y, &rgb, &tolerance, &timeout_ms) == 5) {
      watch(dpy, x, y, rgb, tolerance, timeout_ms);
      continue;
    }
    if (sscanf(line, "%31s %li", what, (long*)&arg) != 2) {
      printf("error\n");
      continue;
    }
    if (strcmp(what, "raise") == 0) {
      XRaiseWindow(dpy, (Window)arg);
    } else if (strcmp(what, "click") == 0) {
      XTestFakeButtonEvent(dpy, (unsigned)arg, True, CurrentTime);
      XTestFakeButtonEvent(dpy, (unsigned)arg, False, CurrentTime);
    } else {
      printf("error\n");
      continue;
    }
    XSync(dpy, False);
    printf("ok\n");
  }
  XCloseDisplay(dpy);
  return 0;
}
