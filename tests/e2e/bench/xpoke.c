/* Makes one change on an X display the moment a line asks for it, so a
 * benchmark knows when the change happened (no process start in between).
 * Lines on stdin: "raise WINDOW" (a window id, 0x... or decimal) or
 * "click BUTTON". Each change is synced with the server, then "ok" is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
