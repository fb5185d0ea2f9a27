// Parsing of the simulator's options.
#include "orvo-sim/sim_options.h"

#include <stdlib.h>
#include <string.h>

const char* const SIM_USAGE =
    "usage: orvo-sim [--root DIR] [--in FILE] [--out FILE.wav] [--seconds N] [--fast] [--passthrough]\n"
    "                [--frames DIR [--frames-every N]] [--panel FILE] [--panel-log FILE]\n"
    "                [--screen-text FILE]\n"
    "Runs the unit's application on virtual hardware.\n"
    "  --root DIR      sandbox folder standing for the unit's file system, created if missing\n"
    "                  (default ./orvo-sandbox)\n"
    "  --in FILE       what the codec captures: any sound file (looped); default: built-in demo signal\n"
    "  --out FILE.wav  write what the codec plays as a 32-bit float WAV\n"
    "  --seconds N     quit in order after N seconds of audio (default: run until SIGINT or 'q')\n"
    "  --fast          free-running codec: audio runs as fast as the machine allows, from the moment\n"
    "                  both slots have their first responses; it waits at each panel event\n"
    "  --passthrough   start with the pass-through test on, as if 't' had been pressed: the input goes\n"
    "                  to the output unprocessed\n"
    "  --frames DIR    write every frame the unit sends to its LCD as DIR/frame_NNNNNN.png\n"
    "  --frames-every N  keep only every Nth frame (default 1)\n"
    "  --panel FILE    play a script of timed panel events (pots, buttons, encoder, TRS MIDI)\n"
    "  --panel-log FILE  print the unit's panel commands (LEDs, backlight) there instead of stderr\n"
    "  --screen-text FILE  write what the LCD says: a line 'frame N: ROW | ROW ...' for each frame\n"
    "                  whose text differs from the frame before\n"
    "  --help          this text\n";

int parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Takes the next argument as this option's value and advances i so the loop skips it; the
        // value is taken as is, so "--out --fast" sets out to "--fast".
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = std::string("option ") + arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // Help only sets the flag and parsing goes on, so an unknown option after it still returns
        // -1.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            options->help = true;
        } else if (strcmp(arg, "--fast") == 0) {
            options->fast = true;
        } else if (strcmp(arg, "--passthrough") == 0) {
            options->passthrough = true;
        } else if (strcmp(arg, "--root") == 0) {
            if (!value(&v)) return -1;
            options->root = v;
        } else if (strcmp(arg, "--in") == 0) {
            if (!value(&v)) return -1;
            options->in = v;
        } else if (strcmp(arg, "--out") == 0) {
            if (!value(&v)) return -1;
            options->out = v;
        } else if (strcmp(arg, "--frames") == 0) {
            if (!value(&v)) return -1;
            options->frames = v;
        } else if (strcmp(arg, "--frames-every") == 0) {
            if (!value(&v)) return -1;
            // strtol with end checks: end == v rejects an empty or non-numeric value, and *end !=
            // '\0' rejects trailing text such as "3x". The range 1..1000000 keeps the cast to
            // unsigned exact; "0" fails and "12" gives 12.
            char* end = nullptr;
            long n = strtol(v, &end, 10);
            if (end == v || *end != '\0' || n < 1 || n > 1000000) {
                *error = std::string("--frames-every needs a whole number from 1, not '") + v + "'";
                return -1;
            }
            // --frames-every is accepted without --frames; no combination of options is checked
            // here.
            options->frames_every = static_cast<unsigned>(n);
        } else if (strcmp(arg, "--panel") == 0) {
            if (!value(&v)) return -1;
            options->panel = v;
        } else if (strcmp(arg, "--panel-log") == 0) {
            if (!value(&v)) return -1;
            options->panel_log = v;
        } else if (strcmp(arg, "--screen-text") == 0) {
            if (!value(&v)) return -1;
            options->screen_text = v;
        } else if (strcmp(arg, "--seconds") == 0) {
            if (!value(&v)) return -1;
            char* end = nullptr;
            // The value is written to options->seconds before it is checked, so on error the field
            // already holds the rejected number.
            options->seconds = strtod(v, &end);
            // !(seconds > 0) also rejects "nan", because every comparison with NaN is false. "inf"
            // parses fully but fails the 1e6 bound.
            if (end == v || *end != '\0' || !(options->seconds > 0) || options->seconds > 1e6) {
                *error = std::string("--seconds needs a positive number, not '") + v + "'";
                return -1;
            }
        } else {
            *error = std::string("unknown option '") + arg + "' (see --help)";
            return -1;
        }
    }
    // An option given twice keeps its last value, and fields never named keep what *options held
    // before the call. On an early -1, fields set by earlier arguments stay set.
    return 0;
}
