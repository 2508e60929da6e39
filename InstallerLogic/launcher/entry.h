#pragma once
// The stub's process entry, after the platform's own entry point.

// Runs the stub and returns the process exit code.
int StubMain();
