/* Starts a program and reports how long it took until its page showed: the
 * moment the middle of its first mapped window (wider than 100 pixels, found
 * through _NET_WM_PID) takes a colour that is none of the blank ones (black
 * before anything is drawn, the GTK window background, the web view's empty
 * white). Then waits `settle` ms, prints the total
 * proportional set size of the program and all its descendants, and ends it.
 *
 *   first_paint <settle ms> <program> [args...]
 * Output: "first_paint_ms=<n> pss_kb=<n>"
 */
#define _GNU_SOURCE
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../ui/window_probe.h"

static int is_blank(unsigned long pixel) {
  pixel &= 0xffffff;
  return pixel == 0x000000 || pixel == 0xffffff || pixel == 0xf6f5f4;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: first_paint <settle ms> <program> [args...]\n");
    return 2;
  }
  const int settle = atoi(argv[1]);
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
  double painted = -1;
  while (now_ms() - start < 30000) {
    if (!window) {
      window = find_window(d, child, &width, &height);
      if (window) {
        if (!read_pixel(d, window, width / 2, height / 2, &first)) {
          window = 0;
          continue;
        }
      }
    } else {
      unsigned long pixel;
      if (read_pixel(d, window, width / 2, height / 2, &pixel) && pixel != first &&
          !is_blank(pixel)) {
        painted = now_ms() - start;
        fprintf(stderr, "first_paint: centre %06lx -> %06lx\n", first, pixel);
        break;
      }
    }
    usleep(2000);
  }
  long pss = 0;
  if (painted >= 0) {
    usleep(settle * 1000);
    pss = tree_pss_kb(child);
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 50 && waitpid(child, NULL, WNOHANG) == 0; ++i) usleep(100000);
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  if (painted < 0) {
    fprintf(stderr, "first_paint: no paint within 30 s\n");
    return 1;
  }
  printf("first_paint_ms=%.1f pss_kb=%ld\n", painted, pss);
  return 0;
}
