/* What the window benchmarks share: a clock, finding a program's first window
 * through _NET_WM_PID, reading one of its pixels, and the proportional set size
 * of a process and all its descendants (web processes included), from
 * /proc/<pid>/smaps_rollup. Static functions, one copy per program.
 */
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

// CLOCK_MONOTONIC is not moved by wall-clock changes. For instance, 5 s and 250,000,000 ns give
// 5250 ms.
static inline double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static inline long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  // With only_if_exists set to True, the atom comes back as None when no client has created it,
  // and the result is then -1.
  Atom atom = XInternAtom(d, "_NET_WM_PID", True);
  if (atom != None &&
      XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib returns format-32 properties as longs, so the single CARDINAL is read as a long.
    // Anything other than exactly one item leaves -1.
    if (count == 1) pid = *(long*)data;
    XFree(data);
  }
  return pid;
}

static inline Window find_window(Display* d, pid_t pid, int* width, int* height) {
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  // Only direct children of the root window are searched. The first viewable one wider than 100
  // pixels whose PID matches wins, and width and height are written only on a match.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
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

static inline long parent_of(long pid) {
  char path[64], line[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  long ppid = -1;
  if (fgets(line, sizeof line, f)) {
    // Example: "1234 (my) prog) S 1000 ..." gives 1000, because %*c skips the state letter after
    // the last ')'.
    const char* after_name = strrchr(line, ')');  // the name may hold spaces
    if (after_name) sscanf(after_name + 1, " %*c %ld", &ppid);
  }
  fclose(f);
  return ppid;
}

static inline long pss_kb(long pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  // An unreadable file, such as that of a process that has exited, counts as 0 kB.
  if (!f) return 0;
  long kb = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

static inline int descends_from(long pid, long root) {
  // The root itself counts as its own descendant. The walk stops at PID 1, at -1 from an
  // unreadable stat, or after 64 steps.
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == root) return 1;
    pid = parent_of(pid);
  }
  return 0;
}

static inline long tree_pss_kb(long root) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  for (struct dirent* e; (e = readdir(proc));) {
    char* end;
    // Only entries that are whole decimal numbers are processes. Other /proc entries leave end
    // short of the terminator.
    const long pid = strtol(e->d_name, &end, 10);
    if (*end == '\0' && pid > 0 && descends_from(pid, root)) total += pss_kb(pid);
  }
  closedir(proc);
  return total;
}

// Installed as the X error handler, this lets a failing request, for instance on a window that has
// gone away, return its failure status instead of ending the program through Xlib's default
// handler.
static inline int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static inline int read_pixel(Display* d, Window w, int x, int y, unsigned long* pixel) {
  // Reads a 1×1 image at (x, y). The raw pixel value is handed back unmasked, and callers compare
  // or mask its low 24 bits.
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  *pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return 1;
}
