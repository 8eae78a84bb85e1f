// Filled in as the window is written.
