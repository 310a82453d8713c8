// Watches the start of the desktop program frame by frame on an X display:
// starts it, grabs its window's pixels as often as the X server allows, and
// prints each distinct frame with its time since launch and what it shows
// (light, empty, or painted). The last frame that stays unchanged for
// SETTLE_MS is the settled page; its first appearance is the start time.
// A window mapped off the screen shows nothing: its frames count from the
// moment it lies on the screen (window_shown_ms). A frame's time is when its
// grab was asked for (reading a full window back takes tens of milliseconds).
//
//   frame_watch [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]
//
// Build: cc -O2 -o frame_watch frame_watch.c -lX11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The viewable top-level window whose _NET_WM_PID, or failing that whose
// name, belongs to the program.
static Window find_window(Display* d, Window w, pid_t pid, Atom pid_atom, int depth) {
  XWindowAttributes a;
  if (depth > 0 && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100 &&
      a.height > 100) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* prop = NULL;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &prop) == Success &&
        prop) {
      const pid_t p = (pid_t) * (unsigned long*)prop;
      XFree(prop);
      if (p == pid) return w;
    }
  }
  Window root, parent, *kids = NULL;
  unsigned int nk = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &nk)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < nk && !found; ++i) found = find_window(d, kids[i], pid, pid_atom, depth + 1);
  if (kids) XFree(kids);
  return found;
}

// Windows come and go while the tree is walked: ignore errors about them.
static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

struct Frame {
  double t;
  uint64_t hash;
  double mean, spread;
};

int main(int argc, char** argv) {
  double settle_ms = 2000, timeout_ms = 15000;
  int i = 1;
  for (; i < argc; ++i) {
    if (!strcmp(argv[i], "--settle-ms") && i + 1 < argc) settle_ms = atof(argv[++i]);
    else if (!strcmp(argv[i], "--timeout-ms") && i + 1 < argc) timeout_ms = atof(argv[++i]);
    else if (!strcmp(argv[i], "--")) { ++i; break; }
  }
  if (i >= argc) {
    fprintf(stderr, "usage: frame_watch [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "frame_watch: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const double t0 = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[i], argv + i);
    _exit(127);
  }
  struct Frame* frames = calloc(100000, sizeof *frames);
  int nframes = 0;
  Window w = 0;
  double mapped_at = -1, shown_at = -1, last_change = 0;
  while (now_ms() - t0 < timeout_ms) {
    if (!w) {
      w = find_window(d, DefaultRootWindow(d), pid, pid_atom, 0);
      if (!w) {
        usleep(1000);
        continue;
      }
      mapped_at = now_ms() - t0;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) break;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child);
    XWindowAttributes root;
    XGetWindowAttributes(d, a.root, &root);
    const int on_screen =
        x >= 0 && y >= 0 && x + a.width <= root.width && y + a.height <= root.height;
    // A window with a backing store can be read off the screen too: only
    // what lies on the screen is seen.
    const double t = now_ms() - t0;
    XImage* img = on_screen ? XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap) : NULL;
    if (!img) {
      usleep(1000);
      continue;
    }
    if (shown_at < 0) shown_at = t;
    uint64_t h = 1469598103934665603ULL;
    double sum = 0, sum2 = 0;
    long n = 0;
    for (int y = 0; y < a.height; y += 2) {
      for (int x = 0; x < a.width; x += 2) {
        const unsigned long px = XGetPixel(img, x, y);
        h = (h ^ px) * 1099511628211ULL;
        const double lum =
            0.299 * ((px >> 16) & 255) + 0.587 * ((px >> 8) & 255) + 0.114 * (px & 255);
        sum += lum;
        sum2 += lum * lum;
        ++n;
      }
    }
    XDestroyImage(img);
    const double mean = sum / n, spread = sum2 / n - mean * mean;
    if (nframes == 0 || frames[nframes - 1].hash != h) {
      if (nframes < 100000) frames[nframes++] = (struct Frame){t, h, mean, spread};
      last_change = t;
    } else if (t - last_change >= settle_ms) {
      break;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  if (nframes == 0) {
    printf("no window appeared\n");
    return 1;
  }
  const uint64_t final_hash = frames[nframes - 1].hash;
  double settled_at = -1;
  for (int k = 0; k < nframes; ++k) {
    if (frames[k].hash == final_hash) {
      settled_at = frames[k].t;
      break;
    }
  }
  printf("window_mapped_ms=%.0f window_shown_ms=%.0f settled_ms=%.0f distinct_frames=%d\n", mapped_at,
         shown_at, settled_at, nframes);
  for (int k = 0; k < nframes; ++k) {
    const char* what = frames[k].mean > 128 ? "light" : frames[k].spread < 4 ? "empty" : "painted";
    printf("frame t=%.0f ms mean=%.0f spread=%.0f %s%s\n", frames[k].t, frames[k].mean,
           frames[k].spread, what, frames[k].hash == final_hash ? " (settled)" : "");
  }
  return 0;
}
