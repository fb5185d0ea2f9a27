// The shared clock and streams of the virtual codec.
#include "codec_model.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "codec_signal.h"
#include "codec_tap.h"

namespace virtual_codec {

namespace {

enum Fault { PARTIAL, AGAIN, PIPE, STRPIPE, IO, FAULT_COUNT };
const char* const FAULT_NAMES[FAULT_COUNT] = {"partial", "eagain", "epipe", "estrpipe", "error"};
const int FAULT_ERRORS[FAULT_COUNT] = {0, -EAGAIN, -EPIPE, -ESTRPIPE, -EIO};
const char* const STREAM_NAMES[2] = {"capture", "playback"};
constexpr int64_t NS_PER_S = 1000000000;

struct Injection {
    Stream stream;
    Fault fault;
    int64_t at_frames;  // fires once the stream's cumulative count reaches this
    int64_t frames;     // partial: frames delivered
    bool fired;
};

struct StreamState {
    bool open = false;
    bool running = false;
    int64_t buffer = 0;       // frames, from the hardware parameters
    int64_t transferred = 0;  // frames read or written since the instance began
    bool owe_again = false;   // a partial transfer ends its call: the call's next transfer says -EAGAIN
};

struct Codec {
    bool started = false;
    CodecConfig config;
    int64_t origin_ns = 0;  // real time: CLOCK_MONOTONIC at clock 0
    int64_t clock = 0;      // free-running clock
    std::vector<int32_t> source;
    FILE* events = nullptr;
    std::vector<Injection> injections;
    int capture_opens = 0;
    int64_t openfail_left = 0;
    StreamState streams[2];
    int64_t capture_base = 0;      // clock time of the frame at capture position 0
    int64_t capture_position = 0;  // as last reported
    int64_t capture_lost = 0;
    int64_t play_start = 0;  // clock time at which playback position 0 played
    int64_t written = 0;     // playback positions, since prepare
    int64_t played = 0;
    bool xrun = false;
    int xruns = 0;
    int64_t frames_played = 0;
    std::vector<int32_t> queue;  // ring of buffer frames indexed by playback position
    OutputFile output;
    bool output_used = false;  // a reopened playback continues the same file
    int64_t hold_limit = 0;    // the free-running clock may run up to here while the hold file exists
    bool hold_over = false;
    bool at_end = false;  // the free-running clock has reached max_frames
    CodecTap* tap = nullptr;
};

std::mutex codec_lock;
Codec codec;

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

int64_t now() {
    if (!codec.config.realtime) return codec.clock;
    int64_t ns = monotonic_ns() - codec.origin_ns;
    return ns / NS_PER_S * RATE + ns % NS_PER_S * RATE / NS_PER_S;
}

// The CLOCK_MONOTONIC time at which the real-time clock reaches t.
int64_t time_ns(int64_t t) {
    return codec.origin_ns + t / RATE * NS_PER_S + (t % RATE * NS_PER_S + RATE - 1) / RATE;
}

__attribute__((format(printf, 1, 2))) void log_event(const char* format, ...) {
    if (!codec.events) return;
    va_list args;
    va_start(args, format);
    vfprintf(codec.events, format, args);
    va_end(args);
    fputc('\n', codec.events);
    fflush(codec.events);
}

// Whether the free-running clock must not take its next step. The hold file holds the clock time up to
// which it may run; it is read again only once that is reached, and when it is gone the hold is over.
bool held() {
    if (codec.config.realtime) return false;
    // A free-running run is a simulation of its requested length: its clock ends there.
    if (codec.config.max_frames > 0 && codec.clock >= codec.config.max_frames) {
        if (!codec.at_end) log_event("end clock=%lld", static_cast<long long>(codec.clock));
        codec.at_end = true;
        return true;
    }
    if (codec.config.hold.empty() || codec.hold_over) return false;
    if (codec.clock + STEP_FRAMES <= codec.hold_limit) return false;
    FILE* f = fopen(codec.config.hold.c_str(), "r");
    if (!f) {
        if (errno != ENOENT) return true;
        codec.hold_over = true;
        log_event("hold released clock=%lld", static_cast<long long>(codec.clock));
        return false;
    }
    long long limit = 0;
    if (fscanf(f, "%lld", &limit) == 1 && limit != codec.hold_limit) {
        codec.hold_limit = limit;
        log_event("hold until=%lld clock=%lld", limit, static_cast<long long>(codec.clock));
    }
    fclose(f);
    return codec.clock + STEP_FRAMES > codec.hold_limit;
}

bool parse_count(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::stoll(text);
    return true;
}

bool parse_injection(const std::string& token) {
    size_t colon = token.find(':');
    if (colon == std::string::npos) return false;
    std::string stream_name = token.substr(0, colon);
    std::string rest = token.substr(colon + 1);
    Stream stream = stream_name == "capture" ? CAPTURE : PLAYBACK;
    if (stream_name != "capture" && stream_name != "playback") return false;
    if (rest.rfind("openfail=", 0) == 0) {
        return stream == CAPTURE && parse_count(rest.substr(9), &codec.openfail_left);
    }
    size_t at = rest.find('@');
    size_t equals = rest.find('=');
    if (at == std::string::npos) return false;
    Injection j{stream, FAULT_COUNT, 0, 0, false};
    for (int f = 0; f < FAULT_COUNT; ++f)
        if (rest.compare(0, at, FAULT_NAMES[f]) == 0 && std::string(FAULT_NAMES[f]).size() == at) {
            j.fault = static_cast<Fault>(f);
        }
    if (j.fault == FAULT_COUNT || (equals != std::string::npos) != (j.fault == PARTIAL)) return false;
    int64_t k = 0;
    if (!parse_count(rest.substr(at + 1, equals == std::string::npos ? std::string::npos : equals - at - 1),
                     &k)) {
        return false;
    }
    if (j.fault == PARTIAL && !parse_count(rest.substr(equals + 1), &j.frames)) return false;
    j.at_frames = k * STEP_FRAMES;
    codec.injections.push_back(j);
    return true;
}

int parse_injections(const std::string& text, std::string* error) {
    const char* separators = " \t\n,";
    for (size_t begin = text.find_first_not_of(separators); begin != std::string::npos;) {
        size_t end = text.find_first_of(separators, begin);
        std::string token = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!parse_injection(token)) {
            *error = "bad inject entry '" + token + "'";
            return -1;
        }
        begin = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return 0;
}

int start_instance(const CodecConfig& config, std::string* error) {
    if (codec.events) fclose(codec.events);
    output_close(&codec.output);
    codec_tap_unmap(codec.tap);
    codec = Codec{};
    codec.config = config;
    codec.origin_ns = monotonic_ns();
    if (parse_injections(config.inject, error) != 0) return -EINVAL;
    if (!config.tap.empty() && !(codec.tap = codec_tap_map(config.tap.c_str()))) {
        *error = "cannot map the tap " + config.tap;
        return -EINVAL;
    }
    if (!config.events.empty()) {
        codec.events = fopen(config.events.c_str(), "a");
        if (!codec.events) {
            *error = "cannot open the event log " + config.events;
            return -EINVAL;
        }
    }
    codec.started = true;
    return 0;
}

// The first unfired fault due on this stream.
Injection* due_injection(Stream s) {
    Injection* due = nullptr;
    for (Injection& j : codec.injections) {
        if (j.stream == s && !j.fired && j.at_frames <= codec.streams[s].transferred &&
            (!due || j.at_frames < due->at_frames)) {
            due = &j;
        }
    }
    return due;
}

// Applies a due fault to a call's first transfer: a negative errno, or the frames the transfer may move.
int64_t inject(Stream s, bool first, int64_t n) {
    StreamState& st = codec.streams[s];
    // Only a call's first transfer carries a fault: alsa-lib turns a later transfer's error into a short
    // count, which would hide it.
    if (!first) {
        bool owed = st.owe_again;
        st.owe_again = false;
        return owed ? -EAGAIN : n;
    }
    st.owe_again = false;
    Injection* j = due_injection(s);
    if (!j) return n;
    j->fired = true;
    if (j->fault != PARTIAL) {
        log_event("inject %s %s pos=%lld", STREAM_NAMES[s], FAULT_NAMES[j->fault],
                  static_cast<long long>(st.transferred));
        return FAULT_ERRORS[j->fault];
    }
    log_event("inject %s partial %lld pos=%lld", STREAM_NAMES[s], static_cast<long long>(j->frames),
              static_cast<long long>(st.transferred));
    if (j->frames == 0) return -EAGAIN;
    if (j->frames >= n) return n;
    st.owe_again = true;
    return j->frames;
}

void play_out(int64_t from, int64_t to) {
    const int64_t buffer = codec.streams[PLAYBACK].buffer;
    while (from < to) {
        int64_t index = from % buffer;
        int64_t n = std::min(to - from, buffer - index);
        output_play(&codec.output, codec.play_start + from, &codec.queue[index * CHANNELS], n);
        if (codec.tap) codec_tap_play(codec.tap, &codec.queue[index * CHANNELS], n);
        from += n;
    }
}

// Plays what is due by clock time t; a queue that runs dry is an underrun, as on the board.
void playback_advance(int64_t t) {
    StreamState& st = codec.streams[PLAYBACK];
    if (!st.running) return;
    const int64_t due = t - codec.play_start;
    const int64_t upto = std::min(due, codec.written);
    if (upto > codec.played) {
        play_out(codec.played, upto);
        codec.frames_played += upto - codec.played;
        codec.played = upto;
    }
    // Dry means a frame was due that was never written. An exactly empty queue is not yet an underrun,
    // which is what keeps a free-running reader and writer in lockstep.
    if (due > codec.written) {
        st.running = false;
        codec.xrun = true;
        ++codec.xruns;
        log_event("playback xrun clock=%lld xruns=%d",
                  static_cast<long long>(codec.play_start + codec.written), codec.xruns);
    }
}

// The DAC plays frame by frame, but like a DMA engine it hands buffer space back one whole period at a
// time: the position the application sees moves in steps of 64. A writer that finds no room then sleeps
// one period and finds exactly one period of room, as on the board.
int64_t playback_visible() {
    return codec.played - codec.played % STEP_FRAMES;
}

int64_t playback_room() {
    return codec.streams[PLAYBACK].buffer - (codec.written - playback_visible());
}

// The capture position at the application position appl; free-running, this is what moves the clock.
int64_t capture_update(int64_t appl) {
    StreamState& st = codec.streams[CAPTURE];
    if (!st.running) return codec.capture_position;
    int64_t t = now();
    // What counts is completing the reader's current period, so the rest of a partial read costs no
    // extra step.
    if (!codec.config.realtime && t - codec.capture_base - appl < STEP_FRAMES - appl % STEP_FRAMES &&
        !held()) {
        codec.clock += STEP_FRAMES;
        t = codec.clock;
    }
    playback_advance(t);
    int64_t position = t - codec.capture_base;
    if (position - appl > st.buffer) {
        // The ring keeps the newest frames: the oldest are gone, the stream keeps running.
        int64_t lost = position - appl - st.buffer;
        codec.capture_base += lost;
        codec.capture_lost += lost;
        position -= lost;
        log_event("capture overrun lost=%lld clock=%lld", static_cast<long long>(lost),
                  static_cast<long long>(t));
    }
    codec.capture_position = position;
    return position;
}

void log_transition(Stream s, const char* what, int64_t t) {
    log_event("%s %s pos=%lld clock=%lld", STREAM_NAMES[s], what,
              static_cast<long long>(codec.streams[s].transferred), static_cast<long long>(t));
}

}  // namespace

int codec_open(Stream s, const CodecConfig& config, std::string* error) {
    std::lock_guard<std::mutex> guard(codec_lock);
    if (!codec.started || config.instance != codec.config.instance) {
        if (codec.streams[CAPTURE].open || codec.streams[PLAYBACK].open) {
            *error = "the codec is in use by another configuration";
            return -EBUSY;
        }
        int err = start_instance(config, error);
        if (err < 0) return err;
    }
    StreamState& st = codec.streams[s];
    if (st.open) {
        *error = std::string(STREAM_NAMES[s]) + " is already open";
        return -EBUSY;
    }
    if (s == CAPTURE) {
        if (codec.capture_opens++ > 0 && codec.openfail_left > 0) {
            --codec.openfail_left;
            log_event("capture openfail left=%lld", static_cast<long long>(codec.openfail_left));
            *error = "injected open failure";
            return -ENODEV;
        }
        if (codec.source.empty()) {
            if (config.infile.empty()) {
                codec.source = demo_source();
            } else if (load_source(config.infile, &codec.source, error) != 0) {
                *error = config.infile + ": " + *error;
                return -EINVAL;
            }
        }
        log_event("capture open source_frames=%lld", static_cast<long long>(codec.source.size() / CHANNELS));
    } else {
        if (!config.outfile.empty()) {
            if (output_open(&codec.output, config.outfile, config.max_frames, codec.output_used, error) !=
                0) {
                *error = config.outfile + ": " + *error;
                return -EINVAL;
            }
            codec.output_used = true;
        }
        log_event("playback open");
    }
    st.open = true;
    st.running = false;
    st.owe_again = false;
    return 0;
}

void codec_close(Stream s) {
    std::lock_guard<std::mutex> guard(codec_lock);
    StreamState& st = codec.streams[s];
    if (!st.open) return;
    if (s == CAPTURE) {
        log_event("capture close frames=%lld lost=%lld", static_cast<long long>(st.transferred),
                  static_cast<long long>(codec.capture_lost));
    } else {
        playback_advance(now());
        log_event("playback close frames_played=%lld xruns=%d", static_cast<long long>(codec.frames_played),
                  codec.xruns);
        output_close(&codec.output);
    }
    st.open = false;
    st.running = false;
}

void codec_set_buffer(Stream s, int64_t buffer_frames) {
    std::lock_guard<std::mutex> guard(codec_lock);
    codec.streams[s].buffer = buffer_frames;
    if (s == PLAYBACK) codec.queue.assign(static_cast<size_t>(buffer_frames) * CHANNELS, 0);
}

void codec_prepare(Stream s) {
    std::lock_guard<std::mutex> guard(codec_lock);
    const int64_t t = now();
    // Prepared means started afresh, running or not: recovering from an injected -EPIPE depends on it.
    if (s == PLAYBACK) {
        playback_advance(t);
        codec.written = 0;
        codec.played = 0;
        codec.xrun = false;
    } else {
        codec.capture_position = 0;
    }
    codec.streams[s].running = false;
    codec.streams[s].owe_again = false;
    log_transition(s, "prepare", t);
}

void codec_start(Stream s) {
    std::lock_guard<std::mutex> guard(codec_lock);
    const int64_t t = now();
    if (s == CAPTURE) {
        codec.capture_base = t;
        codec.capture_position = 0;
    } else {
        codec.play_start = t;
    }
    codec.streams[s].running = true;
    log_transition(s, "start", t);
}

void codec_stop(Stream s) {
    std::lock_guard<std::mutex> guard(codec_lock);
    const int64_t t = now();
    if (s == PLAYBACK) playback_advance(t);
    if (!codec.streams[s].running) return;
    codec.streams[s].running = false;
    log_transition(s, "stop", t);
}

int64_t codec_pointer(Stream s, int64_t appl) {
    std::lock_guard<std::mutex> guard(codec_lock);
    if (s == CAPTURE) return capture_update(appl);
    playback_advance(now());
    // Without a running capture the writer is what asks for time: one period whenever it lacks room.
    if (!codec.config.realtime && !codec.streams[CAPTURE].running && codec.streams[PLAYBACK].running &&
        playback_room() < STEP_FRAMES && !held()) {
        codec.clock += STEP_FRAMES;
        playback_advance(codec.clock);
    }
    return codec.xrun ? -EPIPE : playback_visible();
}

int64_t codec_read(int64_t appl, bool first, int32_t* frames, int64_t n) {
    std::lock_guard<std::mutex> guard(codec_lock);
    n = inject(CAPTURE, first, n);
    if (n <= 0) return n;
    if (codec.tap && codec.tap->live.load(std::memory_order_relaxed)) {
        codec_tap_capture(codec.tap, frames, n);
        codec.streams[CAPTURE].transferred += n;
        return n;
    }
    const int64_t length = static_cast<int64_t>(codec.source.size() / CHANNELS);
    for (int64_t i = 0; i < n; ++i) {
        int64_t from = (codec.capture_base + appl + i) % length * CHANNELS;
        frames[i * CHANNELS] = codec.source[from];
        frames[i * CHANNELS + 1] = codec.source[from + 1];
    }
    codec.streams[CAPTURE].transferred += n;
    return n;
}

int64_t codec_write(bool first, const int32_t* frames, int64_t n) {
    std::lock_guard<std::mutex> guard(codec_lock);
    n = std::min(inject(PLAYBACK, first, n), playback_room());
    if (n <= 0) return n;
    // The caller's buffer is lent for this call only; the codec keeps its own copy until played.
    const int64_t buffer = codec.streams[PLAYBACK].buffer;
    for (int64_t i = 0; i < n; ++i) {
        int64_t to = (codec.written + i) % buffer * CHANNELS;
        codec.queue[to] = frames[i * CHANNELS];
        codec.queue[to + 1] = frames[i * CHANNELS + 1];
    }
    codec.written += n;
    codec.streams[PLAYBACK].transferred += n;
    return n;
}

bool codec_ready(Stream s, int64_t appl, int64_t avail_min, int64_t* wake_ns) {
    std::lock_guard<std::mutex> guard(codec_lock);
    *wake_ns = 0;
    const StreamState& st = codec.streams[s];
    if (s == CAPTURE) {
        if (!st.running || (!codec.config.realtime && !held())) return true;
        if (capture_update(appl) - appl >= avail_min) return true;
        *wake_ns = codec.config.realtime ? time_ns(codec.capture_base + appl + avail_min) : -1;
        return false;
    }
    playback_advance(now());
    if (codec.xrun || playback_room() >= avail_min) return true;
    if (!st.running) {
        *wake_ns = -1;
        return false;
    }
    if (!codec.config.realtime) {
        if (held()) {
            *wake_ns = -1;
            return false;
        }
        // Nothing else would move a free-running clock while a writer waits for room.
        codec.clock += STEP_FRAMES;
        playback_advance(codec.clock);
        return codec.xrun || playback_room() >= avail_min;
    }
    // Room comes back a whole period at a time.
    const int64_t needed = codec.written - st.buffer + avail_min;
    *wake_ns = time_ns(codec.play_start + (needed + STEP_FRAMES - 1) / STEP_FRAMES * STEP_FRAMES);
    return false;
}

void codec_drain(Stream s) {
    if (s != PLAYBACK) return;
    std::unique_lock<std::mutex> guard(codec_lock);
    StreamState& st = codec.streams[PLAYBACK];
    if (!st.running && !codec.xrun && codec.written > codec.played) {
        codec.play_start = now() - codec.played;
        st.running = true;
        log_transition(PLAYBACK, "start", now());
    }
    log_transition(PLAYBACK, "drain", now());
    if (!st.running) return;
    const int64_t end = codec.play_start + codec.written;
    if (!codec.config.realtime) codec.clock = std::max(codec.clock, end);
    while (codec.config.realtime && now() < end) {
        int64_t wait = std::max<int64_t>(time_ns(end) - monotonic_ns(), 1000);
        guard.unlock();
        timespec ts{static_cast<time_t>(wait / NS_PER_S), static_cast<long>(wait % NS_PER_S)};
        nanosleep(&ts, nullptr);
        guard.lock();
    }
    // Played out, not run dry: the stream ends here rather than underrunning.
    if (st.running && codec.play_start + codec.written == end) {
        playback_advance(end);
        st.running = false;
    }
}

}  // namespace virtual_codec
