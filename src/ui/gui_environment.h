#pragma once

// What the desktop program (and its tests) set up before the application
// object exists: the web view runs without its sandbox (we may run as root)
// and gets a private runtime folder when the session has none.
void PrepareDesktopEnvironment();
