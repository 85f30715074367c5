/* What a window manager or a user would send to a window under Xvfb:
 *   xsend close <window id>        the close request (WM_DELETE_WINDOW)
 *   xsend key <window id> <keys>   focus the window and type keys through
 *                                  XTest, e.g. "ctrl+q"
 *   xsend click <window id> <x> <y> <button>
 *                                  press and release a pointer button at a
 *                                  point of the window (3: the right button)
 *   xsend stamp <window id> <keys> type keys into the window that has the
 *                                  focus already, at once, and print the wall
 *                                  clock (ms since the epoch) of the sending
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int send_close(Display *display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(display, window, False, NoEventMask, &event) ? 0 : 1;
}

static int send_keys(Display *display, Window window, char *keys, int stamp) {
  KeyCode codes[8];
  int count = 0;
  for (char *part = strtok(keys, "+"); part && count < 8; part = strtok(NULL, "+")) {
    const char *name = part;
    if (strcmp(part, "ctrl") == 0) name = "Control_L";
    else if (strcmp(part, "shift") == 0) name = "Shift_L";
    else if (strcmp(part, "alt") == 0) name = "Alt_L";
    KeySym sym = XStringToKeysym(name);
    if (sym == NoSymbol) {
      fprintf(stderr, "xsend: unknown key %s\n", part);
      return 2;
    }
    codes[count++] = XKeysymToKeycode(display, sym);
  }
  if (stamp) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6);
  } else {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    usleep(50000);
  }
  for (int i = 0; i < count; ++i) XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
  for (int i = count - 1; i >= 0; --i) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
  return 0;
}

static int send_click(Display *display, Window window, int x, int y, unsigned button) {
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XSync(display, False);
  usleep(50000);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XSync(display, False);
  usleep(50000);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xsend close <id> | xsend key|stamp <id> <keys> | xsend click <id> <x> <y> <button>\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xsend: cannot open the display\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[2], NULL, 0);
  int status = 2;
  if (strcmp(argv[1], "close") == 0) status = send_close(display, window);
  else if (strcmp(argv[1], "key") == 0 && argc > 3) status = send_keys(display, window, argv[3], 0);
  else if (strcmp(argv[1], "stamp") == 0 && argc > 3) status = send_keys(display, window, argv[3], 1);
  else if (strcmp(argv[1], "click") == 0 && argc > 5)
    status = send_click(display, window, atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]));
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
