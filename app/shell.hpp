#pragma once
// The desktop program: GTK application, window "main" and its web view.

namespace zuvi::app {

// The program's entry; returns the process exit status.
int run(int argc, char** argv);

}  // namespace zuvi::app
