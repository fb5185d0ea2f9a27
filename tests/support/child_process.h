// Runs code or a program in a child process and collects its standard output and exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // exit status when exited
    std::string out;      // standard output
    std::string err;      // standard error
};

// Forks; the child runs fn with stdout/stderr captured, then exits with the status fn returns.
ChildResult run_in_child(const std::function<int()>& fn);

// A started program with its standard output and error going to files; see output().
struct RunningProgram {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
};

RunningProgram start_program(const std::vector<std::string>& argv, const std::string& output_dir);
// The same with standard input read from the file at input_path.
RunningProgram start_program_with_input(const std::vector<std::string>& argv, const std::string& output_dir,
                                        const std::string& input_path);
// The same with standard input on a new pseudo-terminal whose master side is returned in *master
// (the program's controlling terminal, for its single-key service commands), or -1 on failure.
RunningProgram start_program_on_terminal(const std::vector<std::string>& argv, const std::string& output_dir,
                                         int* master);
// Waits up to timeout_s for the program to end (then kills it and reports exited=false).
ChildResult wait_program(RunningProgram& program, double timeout_s);
// Runs to completion (with a time limit).
ChildResult run_program(const std::vector<std::string>& argv, const std::string& output_dir,
                        double timeout_s);
// The same with dir as the program's working directory (relative paths in argv are taken from there) and
// as the folder of its output files.
ChildResult run_program_in(const std::vector<std::string>& argv, const std::string& dir, double timeout_s);

std::string read_file(const std::string& path);
// A fresh empty directory under the system temporary folder.
std::string make_temp_dir();
// Removes a directory tree (what make_temp_dir made, after a test).
void remove_tree(const std::string& dir);
