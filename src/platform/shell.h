// Commands of the unit ("sync", unmounts, the firmware installer) run as argument vectors, never through a
// shell, so a file name can never become a command.
#pragma once

// argv ends with a null pointer; argv[0] is looked up on PATH. Returns the exit status, or -1 when the
// program could not be started or did not exit normally. On a host the command is only recorded.
int run_command(const char* const argv[]);

// Runs the program at the absolute unit path `program` (mapped like every file path: under the sandbox root
// on a host, where it really runs) with the arguments in args (ending with a null pointer; args[0] is the
// first argument, not the program's name) and waits for it. The program gets a fixed PATH and nothing else
// of the unit's environment, standard input from /dev/null and no other descriptor of the unit beyond
// standard output and error. Returns the exit status, or -1 when it could not be started (a relative or
// missing program) or did not exit normally.
int run_argv(const char* program, const char* const args[]);
