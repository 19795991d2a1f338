#pragma once
// WebKit's allocator in the desktop program's own process (the UI process).

namespace zuvi::app::webkit_heap {

// First thing in `main`: once the program has started itself again with
// WebKit on malloc (done before any library's initialiser, see
// webkit_heap.cpp), the processes WebKit starts from now on get WebKit's own
// allocator back.
void hand_on();

}  // namespace zuvi::app::webkit_heap
