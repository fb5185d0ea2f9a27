// The virtual codec's hardware: one sample clock shared by its capture and playback streams, the capture
// source on that clock, the playback queue drained by it, fault injection and the event log. Every
// operation takes the codec's lock; positions are frames since the stream's last prepare.
//
// Clock. Real time: CLOCK_MONOTONIC x 48000 since the first open. Free-running: the clock stands still
// until the capture is asked for its position with fewer frames than it needs to complete the current
// 64-frame period (usually: fewer than 64); then it advances by 64. While no capture runs, a playback
// asked for its position with less than 64 frames of room advances it instead, and a blocking writer
// waiting for room always does. The frame captured at clock time T is source frame T (the source loops).
// Hold: while the hold file exists, the free-running clock runs no further than the clock time written in
// it (decimal frames). A held clock is a stopped one: readers and writers that need more find nothing to
// move and nothing wakes them, so they look again when their own wait times out. The file is read again
// whenever the clock reaches its value, so a writer moves the limit by replacing the file (rename); once
// the file is gone the hold is over for good.
//
// Faults ("inject", blank- or comma-separated):
//   <stream>:<fault>@<k>[=<n>]  stream capture|playback; fault partial|eagain|epipe|estrpipe|error.
//     Fires once, on the first read or write call (its first transfer) that starts when the stream's
//     cumulative frame count over the process (across reopens) has reached k x 64. partial=n delivers
//     n frames and ends that call (the rest comes with the next call); the others return -EAGAIN, -EPIPE,
//     -ESTRPIPE or -EIO without touching the stream's state.
//   capture:openfail=<n>  the n capture opens after the first fail with -ENODEV.
//
// Event log, one line each, appended (pos = the stream's cumulative frame count, clock = codec clock):
//   capture open source_frames=<n>        playback open
//   capture openfail left=<n>             <stream> prepare|start|stop pos=<p> clock=<c>
//   playback drain pos=<p> clock=<c>
//   capture overrun lost=<n> clock=<c>    playback xrun clock=<c> xruns=<n>  (c: where the queue ran dry)
//   inject <stream> <fault> [<n>] pos=<p>
//   capture close frames=<p> lost=<n>     playback close frames_played=<n> xruns=<n>
//   hold until=<limit> clock=<c>        hold released clock=<c>
//   end clock=<c>  (free-running with max_frames: the clock stops at the requested length)
#pragma once

#include <stdint.h>

#include <string>

namespace virtual_codec {

enum Stream { CAPTURE = 0, PLAYBACK = 1 };

constexpr int64_t STEP_FRAMES = 64;  // the unit's period: the free-running clock's step

struct CodecConfig {
    std::string instance;  // a different value starts a fresh codec: clock 0, counters and faults reset
    std::string infile;    // capture source; empty: the demo phrase
    std::string outfile;   // float WAV of what is played; empty: none
    std::string inject;    // faults, above
    std::string events;    // event log; empty: none
    std::string hold;      // free-running: the hold file, above; empty: none
    std::string tap;       // the monitor and line-in shared with the simulator (codec_tap.h); empty: none
    bool realtime = true;
    int64_t max_frames = 0;  // outfile length limit; 0: none
};

// 0, or -ENODEV (injected open failure), -EBUSY (stream open, or another instance running), -EINVAL
// (bad configuration or unreadable source; *error says why).
int codec_open(Stream s, const CodecConfig& config, std::string* error);
void codec_close(Stream s);
void codec_set_buffer(Stream s, int64_t buffer_frames);
void codec_prepare(Stream s);
void codec_start(Stream s);
void codec_stop(Stream s);
// Frames the hardware has moved since prepare; playback: -EPIPE once it has run dry.
int64_t codec_pointer(Stream s, int64_t appl);
// Capture: copies up to n frames at the application position appl into frames. first: the call's first
// transfer. Frames moved, or a negative errno (injected).
int64_t codec_read(int64_t appl, bool first, int32_t* frames, int64_t n);
// Playback: queues up to n frames.
int64_t codec_write(bool first, const int32_t* frames, int64_t n);
// Whether the stream has avail_min frames (capture) or room (playback). When not ready, *wake_ns is the
// CLOCK_MONOTONIC time to look again, 0 for at once, or -1 for never.
bool codec_ready(Stream s, int64_t appl, int64_t avail_min, int64_t* wake_ns);
// Plays out the playback queue (real time: waits for it; free-running: advances the clock).
void codec_drain(Stream s);

}  // namespace virtual_codec
