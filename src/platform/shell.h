// Shell commands of the unit ("sync", unmounts, the install script) run as argument vectors, never through
// a shell, so a file name can never become a command.
#pragma once

// argv ends with a null pointer; argv[0] is looked up on PATH. Returns the exit status, or -1 when the
// program could not be started or did not exit normally.
int run_command(const char* const argv[]);
