// The ALSA configuration for the virtual codec, written where the simulator or a test asks.
#include "platform/sim/codec/virtual_codec_config.h"

#include <alsa/asoundlib.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/sim/codec/codec_model.h"
#include "platform/sim/codec/codec_signal.h"

namespace {

// An empty or already absolute path is returned unchanged, as is a relative one when getcwd fails.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// A double-quoted ALSA configuration string: backslash escapes, control characters in octal.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char octal[8];
            snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Unique per call, so the codec knows a fresh configuration from a reopen of the current one.
std::string new_instance() {
    // The counter keeps two calls in the same nanosecond apart; the pid keeps processes apart.
    static std::atomic<unsigned> installs{0};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::to_string(getpid()) + "-" + std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec) + "-" +
           std::to_string(installs.fetch_add(1));
}

// The PCM and the mixer blocks carry the same instance string. A negative max_frames is written as
// 0, and inject is left unchanged because it is fault text, not a path.
std::string config_text(const VirtualCodecOptions& o) {
    const std::string instance = quoted(new_instance());
    std::string pcm = "\ttype orvo_codec\n\tinstance " + instance + "\n";
    pcm += std::string("\trealtime ") + (o.realtime ? "1" : "0") + "\n";
    pcm += "\tmax_frames " + std::to_string(o.max_frames > 0 ? o.max_frames : 0) + "\n";
    if (!o.infile.empty()) pcm += "\tinfile " + quoted(absolute(o.infile)) + "\n";
    if (!o.outfile.empty()) pcm += "\toutfile " + quoted(absolute(o.outfile)) + "\n";
    if (!o.inject.empty()) pcm += "\tinject " + quoted(o.inject) + "\n";
    if (!o.events.empty()) pcm += "\tevents " + quoted(absolute(o.events)) + "\n";
    if (!o.hold.empty()) pcm += "\thold " + quoted(absolute(o.hold)) + "\n";
    if (!o.tap.empty()) pcm += "\ttap " + quoted(absolute(o.tap)) + "\n";
    std::string ctl = "\ttype orvo_mixer\n\tinstance " + instance + "\n";
    if (!o.mixer_state.empty()) ctl += "\tstate " + quoted(absolute(o.mixer_state)) + "\n";
    ctl += std::string("\tno_bypass_element ") + (o.no_bypass_element ? "1" : "0") + "\n";
    // Keeping hw's arguments lets every "hw:X,Y" name reach the codec.
    return "pcm_type.orvo_codec {\n\tlib " + quoted(ORVO_CODEC_PCM_LIB) + "\n}\n" +
           "ctl_type.orvo_mixer {\n\tlib " + quoted(ORVO_CODEC_CTL_LIB) + "\n}\n" +
           "pcm.!hw {\n"
           "\t@args [ CARD DEV SUBDEV ]\n"
           "\t@args.CARD { type string default \"0\" }\n"
           "\t@args.DEV { type integer default 0 }\n"
           "\t@args.SUBDEV { type integer default -1 }\n" +
           pcm + "}\nctl.!default {\n" + ctl + "}\n";
}

}  // namespace

int virtual_codec_install(const VirtualCodecOptions& o, const std::string& dir) {
    const std::string conf = absolute(dir) + "/asound.conf";
    // ALSA_CONFIG_PATH splits at these characters, so such a directory could not be named in it.
    if (conf.find_first_of(": \t\n") != std::string::npos) return -1;
    // Writing to a temporary file and renaming it means a reader sees either the old file or the
    // whole new one; on any failure the temporary file is removed.
    const std::string temporary = conf + ".new";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) return -1;
    const std::string text = config_text(o);
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written || rename(temporary.c_str(), conf.c_str()) != 0) {
        unlink(temporary.c_str());
        return -1;
    }
    // The variable replaces ALSA's default search, so the system alsa.conf comes first and this
    // file after it, letting its pcm.!hw and ctl.!default take over those names.
    const std::string path = std::string(snd_config_topdir()) + "/alsa.conf:" + conf;
    if (setenv("ALSA_CONFIG_PATH", path.c_str(), 1) != 0) return -1;
    // Frees alsa-lib's cached global configuration, so the next open rereads the files.
    snd_config_update_free_global();
    return 0;
}

int codec_hold_until(const std::string& hold, double seconds) {
    using virtual_codec::STEP_FRAMES;
    // A negative `seconds` gives 0 periods; otherwise the frame count (0.01 s is 480 frames) is
    // rounded up to whole periods and one more period is added.
    const long long periods =
        seconds < 0 ? 0 : static_cast<long long>(ceil(seconds * virtual_codec::RATE / STEP_FRAMES)) + 1;
    const std::string temporary = hold + ".new";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) return -1;
    // The file holds a frame count that is a multiple of STEP_FRAMES; the rename below replaces
    // the old hold file in one step.
    const bool written = fprintf(f, "%lld\n", periods * STEP_FRAMES) > 0;
    if (fclose(f) != 0 || !written || rename(temporary.c_str(), hold.c_str()) != 0) {
        unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

void codec_hold_release(const std::string& hold) {
    // The result is ignored, so releasing an absent hold file is harmless.
    unlink(hold.c_str());
}
