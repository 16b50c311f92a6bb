#pragma once

// What the desktop program (and its tests) set up before the application
// object exists: the web view runs without its sandbox (we may run as root)
// and gets a private runtime folder when the session has none.
void PrepareDesktopEnvironment();

// Keeps the event loop turning until no job runs any more. Safe on the UI
// thread: a job waiting in RunOnUi gets its step run meanwhile.
void WaitForJobsWhileServingUi();
