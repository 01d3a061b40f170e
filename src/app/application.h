// Starts the normal mode on GTK 3 and WebKitGTK, as a GtkApplication whose id is the save folder's
// name on the session bus (SingleInstance::Claim::busName): claims the save folder (a second start
// hands over to the running copy and ends), makes the shell and the desktop, and runs the
// application: its startup launches the shell, each activation (its own start's and every later
// start's for the folder) presents the game window, and its shutdown is the shell's last word.
// Returns the exit status when the application has ended. Without a display it writes one error
// line and returns 1.
#pragma once

namespace kavo {

int runGtkApplication(int argc, char** argv);

}  // namespace kavo
