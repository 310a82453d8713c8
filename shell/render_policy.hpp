// Whether the web view should composite with OpenGL. Without a GPU render
// node, OpenGL is Mesa's CPU emulation: compositing through it costs several
// times the CPU of plain painting (a blurred full-window layer redrawn every
// frame took over a core and ran at 1-2 frames a second under Xvfb).
#pragma once

#include <string>

namespace shell {

// True when `dri_dir` (normally /dev/dri) holds a render node (renderD*).
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

}  // namespace shell
