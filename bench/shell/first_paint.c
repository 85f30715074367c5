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
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  Atom atom = XInternAtom(d, "_NET_WM_PID", True);
  if (atom != None &&
      XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (count == 1) pid = *(long*)data;
    XFree(data);
  }
  return pid;
}

static Window find_window(Display* d, pid_t pid, int* width, int* height) {
  Window root_return, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width <= 100)
      continue;
    if (window_pid(d, children[i]) == pid) {
      found = children[i];
      *width = a.width;
      *height = a.height;
    }
  }
  if (children) XFree(children);
  return found;
}

static int is_blank(unsigned long pixel) {
  pixel &= 0xffffff;
  return pixel == 0x000000 || pixel == 0xffffff || pixel == 0xf6f5f4;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static long parent_of(long pid) {
  char path[64], buffer[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t got = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[got] = 0;
  char* end = strrchr(buffer, ')');
  long ppid = -1;
  if (end) sscanf(end + 2, "%*c %ld", &ppid);
  return ppid;
}

static long pss_kb(long pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long kb = 0;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) break;
  }
  fclose(f);
  return kb;
}

static int descends_from(long pid, long ancestor) {
  for (int depth = 0; pid > 1 && depth < 16; ++depth) {
    if (pid == ancestor) return 1;
    pid = parent_of(pid);
  }
  return 0;
}

static long tree_pss_kb(pid_t root) {
  long total = 0;
  DIR* dir = opendir("/proc");
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    long pid = strtol(entry->d_name, NULL, 10);
    if (pid > 0 && descends_from(pid, root)) total += pss_kb(pid);
  }
  closedir(dir);
  return total;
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
        XImage* image = XGetImage(d, window, width / 2, height / 2, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
          window = 0;
          continue;
        }
        first = XGetPixel(image, 0, 0);
        XDestroyImage(image);
      }
    } else {
      XImage* image = XGetImage(d, window, width / 2, height / 2, 1, 1, AllPlanes, ZPixmap);
      if (image) {
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        if (pixel != first && !is_blank(pixel)) {
          painted = now_ms() - start;
          fprintf(stderr, "first_paint: centre %06lx -> %06lx\n", first, pixel);
          break;
        }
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
