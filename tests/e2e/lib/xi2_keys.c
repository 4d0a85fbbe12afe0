/* An independent reader of the key presses that reach the X server: XInput2 raw key events on the
 * root window, one line per press on standard output: "PRESS <keysym name> <server ms> <monotonic us>".
 * Prints "READY" once it listens. Ends when standard input closes or on SIGTERM. */
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long monotonic_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int main(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  int opcode, event, error;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
    fprintf(stderr, "no XInput\n");
    return 2;
  }
  int major = 2, minor = 0;
  if (XIQueryVersion(dpy, &major, &minor) != Success) {
    fprintf(stderr, "no XInput2\n");
    return 2;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)];
  memset(bits, 0, sizeof bits);
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XSync(dpy, False);
  printf("READY\n");
  fflush(stdout);

  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != opcode) continue;
      if (!XGetEventData(dpy, &ev.xcookie)) continue;
      if (ev.xcookie.evtype == XI_RawKeyPress) {
        XIRawEvent *raw = ev.xcookie.data;
        KeySym sym = XkbKeycodeToKeysym(dpy, (KeyCode)raw->detail, 0, 0);
        const char *name = XKeysymToString(sym);
        printf("PRESS %s %lu %lld\n", name ? name : "?", (unsigned long)raw->time, monotonic_us());
        fflush(stdout);
      }
      XFreeEventData(dpy, &ev.xcookie);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
