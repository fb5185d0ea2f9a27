// Puts the virtual codec behind the unit's ALSA names: every "hw:X,Y" PCM and the "default" control.
#pragma once

#include <string>

struct VirtualCodecOptions {
    std::string infile;    // capture source, any sound file; empty: the built-in demo phrase
    std::string outfile;   // 32-bit float stereo WAV of what the codec plays; empty: none
    bool realtime = true;  // false: free-running, a 64-frame step whenever the capture wants one
    long max_frames = 0;   // outfile stops at this many frames; 0: no limit
    std::string inject;    // faults, e.g. "capture:partial@3=40 playback:epipe@500" (codec_model.h)
    std::string events;    // event log of the codec, one line per event; empty: none
    std::string hold;      // free-running: the clock's hold file (codec_hold_until); empty: none
    std::string tap;       // the codec's monitor and line-in (codec_tap.h), a path it can open; empty: none
    std::string mixer_state;  // records "open" per mixer open and "bypass N" per switch write; empty: none
    bool no_bypass_element = false;  // a mixer without the "Output Mixer Line Bypass" switch
};

// Writes dir/asound.conf and sets ALSA_CONFIG_PATH to the system alsa.conf followed by it, then drops
// alsa-lib's cached configuration so the next open reads it. Each call starts a fresh codec (clock 0,
// counters and faults reset) at its next open once the previous codec's PCMs are closed. Relative paths
// are taken from the current directory. 0, or -1 (dir unusable in ALSA_CONFIG_PATH, which splits at
// blanks and colons, or not writable).
int virtual_codec_install(const VirtualCodecOptions& o, const std::string& dir);

// Free-running: lets the codec's clock run through the period that holds `seconds` of audio and one
// period more, and no further, by replacing the hold file; a negative `seconds` holds it where it starts.
// 0, or -1 when the file cannot be written.
int codec_hold_until(const std::string& hold, double seconds);
// Ends the hold for good: the clock runs freely from now on.
void codec_hold_release(const std::string& hold);
