// Command-line options of the simulator.
#pragma once

#include <string>

struct SimOptions {
    std::string root = "orvo-sandbox";  // sandbox folder standing for the unit's file system
    std::string in;                     // capture source; empty: the built-in demo signal
    std::string out;                    // WAV file of what the codec plays; empty: none
    double seconds = 0;                 // quit in order after this much audio; 0: run until SIGINT
    bool fast = false;                  // free-running codec instead of real time
    bool passthrough = false;           // start with the pass-through test on (the 't' key)
    std::string panel;                  // script of timed panel events; empty: none
    std::string frames;                 // folder for a PNG of every flushed LCD frame; empty: none
    unsigned frames_every = 1;          // keep every Nth frame
    std::string panel_log;              // where the panel's commands are printed; empty: standard error
    std::string screen_text;            // where the screen's text is written, frame by frame; empty: none
    bool help = false;
};

// Parses argv into *options. Returns 0, or -1 with a one-line reason in *error.
int parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error);

extern const char* const SIM_USAGE;
