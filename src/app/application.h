// Starts the normal mode on GTK 3 and WebKitGTK: makes the shell, attaches the
// desktop to it, runs the launch sequence once the main loop runs, and returns the exit status
// when the application has ended. Without a display it writes one error line and returns 1.
#pragma once

namespace kavo {

int runGtkApplication(int argc, char** argv);

}  // namespace kavo
