/* Starts a program and times its first window (found through _NET_WM_PID):
 * when the window appeared, and when a chosen sign showed in it.
 *
 *   window_timing paint <program> [args...]
 *     the sign: the window's middle pixel changes from its first colour
 *   window_timing pixel:<x>,<y>,<rrggbb>,<tolerance>,<hold ms> <program> [args...]
 *     the sign: the pixel at (x, y) has the colour (each channel within the
 *     tolerance) and keeps it for the hold time; the moment it started counts
 *
 * Output: "window_ms=<n> sign_ms=<n> since_window_ms=<n>", all from the start
 * of the program except the last. The program is ended afterwards.
 *
 * With WINDOW_TIMING_IDLE_MS set, the program is left idle that long after the
 * sign and the output adds "pss_kb=<n>": the proportional set size of the
 * program and all its descendants (web processes included), from
 * /proc/<pid>/smaps_rollup.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "window_probe.h"

static int near(unsigned long pixel, unsigned long rgb, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = (int)((pixel >> shift) & 0xff), b = (int)((rgb >> shift) & 0xff);
    if (abs(a - b) > tolerance) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: window_timing paint|pixel:x,y,rrggbb,tolerance,hold <program> [args...]\n");
    return 2;
  }
  int pixel_mode = strncmp(argv[1], "pixel:", 6) == 0;
  int px = 0, py = 0, tolerance = 0, hold = 0;
  unsigned long target = 0;
  if (pixel_mode &&
      sscanf(argv[1] + 6, "%d,%d,%lx,%d,%d", &px, &py, &target, &tolerance, &hold) != 5) {
    fprintf(stderr, "window_timing: bad pixel sign %s\n", argv[1]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  XSetErrorHandler(ignore_errors);
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  Window window = 0;
  int width = 0, height = 0;
  unsigned long first = 0;
  double appeared = -1, sign = -1, candidate = -1;
  while (now_ms() - start < 60000) {
    if (!window) {
      window = find_window(d, child, &width, &height);
      if (window) {
        appeared = now_ms() - start;
        if (!pixel_mode && !read_pixel(d, window, width / 2, height / 2, &first)) window = 0;
      }
    } else {
      unsigned long pixel;
      if (!pixel_mode) {
        if (read_pixel(d, window, width / 2, height / 2, &pixel) && pixel != first) {
          sign = now_ms() - start;
          break;
        }
      } else if (read_pixel(d, window, px, py, &pixel) && near(pixel, target, tolerance)) {
        if (candidate < 0) candidate = now_ms() - start;
        if (now_ms() - start - candidate >= hold) {
          sign = candidate;
          break;
        }
      } else {
        candidate = -1;
      }
    }
    usleep(2000);
  }
  const char* idle = getenv("WINDOW_TIMING_IDLE_MS");
  long pss = -1;
  if (sign >= 0 && idle) {
    usleep((useconds_t)atol(idle) * 1000);
    pss = tree_pss_kb(child);
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 50 && waitpid(child, NULL, WNOHANG) == 0; ++i) usleep(100000);
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  if (sign < 0) {
    fprintf(stderr, "window_timing: no sign within 60 s (window %s)\n",
            window ? "found" : "not found");
    return 1;
  }
  printf("window_ms=%.1f sign_ms=%.1f since_window_ms=%.1f", appeared, sign, sign - appeared);
  if (pss >= 0) printf(" pss_kb=%ld", pss);
  printf("\n");
  return 0;
}
