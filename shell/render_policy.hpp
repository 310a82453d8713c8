// How the web view paints. Without a GPU render node, OpenGL is Mesa's CPU
// emulation: compositing through it cost over a core and ran at 1-2 frames a
// second under Xvfb for a blurred full-window layer redrawn every frame, so
// the web view then paints without OpenGL.
#pragma once

#include <string>

namespace shell {

// True when `dri_dir` (normally /dev/dri) holds a render node (renderD*).
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

// GLIBC_TUNABLES for the web view's processes when they paint on the CPU,
// ahead of `existing` (the variable's current value, or null) so that the
// user's own settings still win. Painting a full-window frame allocates
// buffers of several megabytes; with glibc's defaults each one is a fresh
// mapping, and faulting it in cost about 60 ms a frame (here, in a VM).
std::string cpu_painting_tunables(const char* existing);

// The page script that marks the document when the web view paints on the
// CPU: no backdrop blur is drawn then, so the page gives its translucent
// panels an opaque background (the class "opaque-panels" on <html>).
std::string opaque_panels_script();

}  // namespace shell
