#pragma once

// Whether a compositing manager runs on the X display. Without one, the X server shows a
// window's pixels as they are: where a translucent window is transparent, its unpainted
// pixels show as black instead of what lies below.

namespace x11 {

// A window owns the selection _NET_WM_CM_S0 (screen 0), which every compositing manager
// takes while it runs. False when there is no X server. Opens a connection of its own; any
// thread.
bool compositingManagerRunning();

}  // namespace x11
