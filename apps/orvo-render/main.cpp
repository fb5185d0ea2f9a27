// Offline rendering: an audio file through the unit's own slots and signal chain, faster than real time,
// with every convolver layer computed in this thread so that a render is deterministic.
#include <samplerate.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "convolution/sample_file.h"
#include "dsp/fft_wisdom.h"
#include "dsp/real_fft.h"
#include "log/log.h"
#include "model/patch.h"
#include "model/slot_view.h"
#include "storage/ini.h"
#include "storage/preset_keys.h"

namespace {

// The render's one sample rate: the input is converted to it, the output is written at it, and the
// tail and the settle time are turned from seconds into frames with it.
constexpr int RATE = 48000;
// Frames per call of process(). Every frame count passed to run_periods is a multiple of this.
constexpr int PERIOD = 64;
// build_slot reports the file as unusable if ir_ready is still unset after this many compute_step
// calls.
constexpr int BUILD_STEPS = 16;  // a build is POLL, BUILD, PUBLISH: far fewer steps than this

// Ends at "Keys:" because main prints preset_key_help() right after it.
const char* USAGE =
    "usage: orvo-render --in DRY --out WET.wav [--preset FILE.prst [--root DIR]] [--ir-a FILE] [--ir-b "
    "FILE]\n"
    "                   [--set SECTION.KEY=VALUE]... [--tail SECONDS]\n"
    "Plays DRY (any file libsndfile reads; mono is played on both sides, other rates are converted to\n"
    "48 kHz) through the unit's two slots and signal chain and writes WET.wav, 48 kHz stereo 32-bit float,\n"
    "as long as the input plus the tail (default 2 s).\n"
    "  --preset FILE.prst        a preset, loaded as the unit loads it: values it would replace get their\n"
    "                            default with a warning; its slots' \"sample\" paths are unit paths under\n"
    "  --root DIR                the sandbox DIR (as orvo-sim's; default: the paths as they are)\n"
    "  --ir-a FILE, --ir-b FILE  the slot's impulse response (WAV, AIFF, FLAC; mono, stereo or 4-channel "
    "true\n"
    "                            stereo), over the preset's. A slot given a file is active, a slot without "
    "one\n"
    "                            stays bypassed.\n"
    "  --set SECTION.KEY=VALUE   a preset key with the preset file's meaning (repeatable, applied in "
    "order,\n"
    "                            after the preset).\n"
    "Every other value keeps the unit's start value: dry 0, wet 1, width 1, equalisers at their defaults\n"
    "(band 0 a high-pass), and the crossfade on slot B, so a render of slot A alone needs\n"
    "--set preset.xfade=0 (or a value between, e.g. 0.5 for both).\n"
    "Keys:\n";

// The ir paths are indexed by SLOT_A and SLOT_B. parse fills them from --ir-a and --ir-b, and
// load_preset fills any that are still empty from the preset.
struct Options {
    std::string in, out, ir[2], preset, root;
    std::vector<std::string> sets;
    double tail = 2.0;
    bool help = false;
};

// Every option except --help takes the next argument as its value. A repeated option keeps its
// last value, except --set, which collects every value in order. Returns 0, or -1 after printing
// one line; options after --help are still checked.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            o->help = true;
            continue;
        }
        // An option at the very end fails here even if it is unknown, so a final "--bogus" reports
        // a missing value rather than an unknown option.
        if (i + 1 >= argc) {
            fprintf(stderr, "orvo-render: %s needs a value\n", a.c_str());
            return -1;
        }
        const char* v = argv[++i];
        if (a == "--in") {
            o->in = v;
        } else if (a == "--out") {
            o->out = v;
        } else if (a == "--ir-a") {
            o->ir[SLOT_A] = v;
        } else if (a == "--ir-b") {
            o->ir[SLOT_B] = v;
        } else if (a == "--preset") {
            o->preset = v;
        } else if (a == "--root") {
            o->root = v;
        } else if (a == "--set") {
            o->sets.push_back(v);
        } else if (a == "--tail") {
            char* end = nullptr;
            o->tail = strtod(v, &end);
            // A trailing character, as in "2s", fails the *end test. The test is !(tail >= 0.0)
            // rather than tail < 0.0 so that NaN, which compares false both ways, is refused too.
            if (!end || *end || !(o->tail >= 0.0) || o->tail > 3600.0) {
                fprintf(stderr, "orvo-render: --tail needs seconds from 0 to 3600, not '%s'\n", v);
                return -1;
            }
        } else {
            fprintf(stderr, "orvo-render: unknown option '%s' (see --help)\n", a.c_str());
            return -1;
        }
    }
    // With --help the checks for required options are skipped, so --help works on its own.
    if (o->help) return 0;
    if (o->in.empty() || o->out.empty()) {
        fprintf(stderr, "orvo-render: --in and --out are required (see --help)\n");
        return -1;
    }
    // The root only prefixes the preset's sample paths, so it has no use without a preset.
    if (!o->root.empty() && o->preset.empty()) {
        fprintf(stderr, "orvo-render: --root goes with --preset\n");
        return -1;
    }
    return 0;
}

// Loads the preset file into the patch with the unit's key table; each slot without an --ir-X file takes
// its "sample", a unit path, from under the root. -1 (with a one-line error) for a file the unit would not
// read, or a sample that is not there.
int load_preset(Options* o) {
    std::ifstream file(o->preset, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // A file that cannot be opened and a file that is empty both count as unreadable.
    if (!file.is_open() || !file.good() || text.str().empty()) {
        fprintf(stderr, "orvo-render: cannot read --preset '%s'\n", o->preset.c_str());
        return -1;
    }
    IniFile doc;
    ini_parse_text(text.str(), doc);
    preset_keys_load(doc, o->preset.c_str());
    // s is used as the slot index into o->ir and is compared with SLOT_A, so these names must stay
    // in slot order.
    const char* sections[2] = {"preset_a", "preset_b"};
    for (int s = 0; s < 2; ++s) {
        const IniSection* section = doc.find(sections[s]);
        const std::string* sample = section ? section->find("sample") : nullptr;
        // An --ir file wins: the preset's sample is then not even checked. A slot with no sample
        // keeps an empty path and stays bypassed.
        if (!o->ir[s].empty() || !sample || sample->empty()) continue;
        // The root and the path are joined as plain text: root "box" and sample
        // "/media/internal/x.wav" give "box/media/internal/x.wav".
        const std::string path = o->root.empty() ? *sample : o->root + *sample;
        if (access(path.c_str(), R_OK) != 0) {
            fprintf(stderr, "orvo-render: the preset's slot %c sample '%s' is not at '%s'\n",
                    s == SLOT_A ? 'A' : 'B', sample->c_str(), path.c_str());
            return -1;
        }
        o->ir[s] = path;
    }
    return 0;
}

// Splits at the first '.' and the first '=', so "preset.xfade=0.5" gives preset / xfade / 0.5.
// "xfade=0.5" is refused because its only dot comes after the '='.
int apply_set(const std::string& text) {
    const size_t dot = text.find('.'), eq = text.find('=');
    if (dot == std::string::npos || eq == std::string::npos || dot > eq) {
        fprintf(stderr, "orvo-render: --set '%s' is not SECTION.KEY=VALUE\n", text.c_str());
        return -1;
    }
    const std::string section = text.substr(0, dot), key = text.substr(dot + 1, eq - dot - 1);
    const std::string value = text.substr(eq + 1);
    // Going by the messages, -1 means an unknown key and -2 a bad value. Any other nonzero result
    // fails without a message.
    const int r = preset_key_set(section.c_str(), key.c_str(), value.c_str());
    if (r == -1) fprintf(stderr, "orvo-render: --set: unknown key '%s.%s'\n", section.c_str(), key.c_str());
    if (r == -2)
        fprintf(stderr, "orvo-render: --set: bad value '%s' for '%s.%s'\n", value.c_str(), section.c_str(),
                key.c_str());
    return r == 0 ? 0 : -1;
}

// The whole input as 48 kHz stereo, interleaved.
int read_input(const std::string& path, std::vector<float>* stereo) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        fprintf(stderr, "orvo-render: cannot read --in '%s': %s\n", path.c_str(), sf_strerror(nullptr));
        return -1;
    }
    std::vector<float> raw(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, raw.data(), info.frames);
    sf_close(f);
    // Only the first two channels are kept, and mono is copied to both sides. got is used instead
    // of info.frames in case the read came up short.
    std::vector<float> two(static_cast<size_t>(got) * 2);
    for (sf_count_t i = 0; i < got; ++i) {
        const float* frame = &raw[static_cast<size_t>(i) * info.channels];
        two[2 * i] = frame[0];
        two[2 * i + 1] = info.channels > 1 ? frame[1] : frame[0];
    }
    // Empty input skips the converter, since there is nothing to convert.
    if (info.samplerate == RATE || got == 0) {
        *stereo = std::move(two);
        return 0;
    }
    const double ratio = static_cast<double>(RATE) / info.samplerate;
    // 16 frames of margin over the computed length. For example, 44100 frames at 44.1 kHz give a
    // ratio of about 1.0884 and a buffer of 48016 frames; the resize below trims it to what was
    // generated.
    stereo->assign(static_cast<size_t>(got * ratio + 16) * 2, 0.0f);
    SRC_DATA data{};
    data.data_in = two.data();
    data.input_frames = static_cast<long>(got);
    data.data_out = stereo->data();
    data.output_frames = static_cast<long>(stereo->size() / 2);
    data.src_ratio = ratio;
    const int err = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
    if (err != 0) {
        fprintf(stderr, "orvo-render: cannot convert '%s' to 48 kHz: %s\n", path.c_str(), src_strerror(err));
        return -1;
    }
    stereo->resize(static_cast<size_t>(data.output_frames_gen) * 2);
    return 0;
}

// The renderer's own IR list: the files given on the command line, slot A's first.
std::vector<std::string> render_irs;

int render_ir_count() {
    return static_cast<int>(render_irs.size());
}

// Copies the path with snprintf, so a buffer that is too small truncates it; an index outside the
// list returns false.
bool render_ir_path(int index, char* out, size_t size) {
    if (index < 0 || index >= render_ir_count()) return false;
    snprintf(out, size, "%s", render_irs[static_cast<size_t>(index)].c_str());
    return true;
}

// Loads the slot's response in this thread and leaves it waiting for the first period.
int build_slot(ConvSystem* s, const std::string& path) {
    // Set before stepping, so the build runs in this thread; the loop then drives compute_step by
    // hand until ir_ready is set or BUILD_STEPS runs out.
    s->synchronous = true;
    for (int i = 0; i < BUILD_STEPS && !s->ir_ready.load(std::memory_order_acquire); ++i)
        compute_step(s);
    // A build that finished but produced no channels counts as a failure too.
    if (!s->ir_ready.load(std::memory_order_acquire) || s->view->channels.load() == 0) {
        fprintf(stderr, "orvo-render: cannot use '%s' as an impulse response of slot %c\n", path.c_str(),
                s->id);
        return -1;
    }
    return 0;
}

double cpu_seconds() {
    timespec t{};
    // Counts the CPU time of the whole process rather than wall time, so the speed figure reflects
    // the work done.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// frames must be a multiple of PERIOD, and in and out must each hold 2*frames floats. A null input
// feeds silence, and a null output throws the result away.
void run_periods(const float* in, float* out, long frames) {
    float il[PERIOD], ir[PERIOD], ol[PERIOD], orr[PERIOD];
    for (long at = 0; at < frames; at += PERIOD) {
        for (int i = 0; i < PERIOD; ++i) {
            il[i] = in ? in[2 * (at + i)] : 0.0f;
            ir[i] = in ? in[2 * (at + i) + 1] : 0.0f;
        }
        // When process fails, the period's output is zeroed rather than keeping the previous
        // period's samples.
        if (process(PERIOD, il, ir, ol, orr) < 0) {
            std::fill(ol, ol + PERIOD, 0.0f);
            std::fill(orr, orr + PERIOD, 0.0f);
        }
        if (!out) continue;
        for (int i = 0; i < PERIOD; ++i) {
            out[2 * (at + i)] = ol[i];
            out[2 * (at + i) + 1] = orr[i];
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Exit code 2 for a bad command line or setup; 1 for failures reading, building or writing.
    if (parse(argc, argv, &o) != 0) return 2;
    // A render is one short process: measuring FFTW plans for the large partitions would cost it more than
    // the few percent av_tx gives away per transform, unless the sandbox has the unit's measured plans.
    const std::string wisdom = o.root + FFT_WISDOM_FILE;
    // The wisdom file is tried only when a root is given; otherwise the condition short-circuits
    // to av_tx.
    real_fft_prefer_backend(!o.root.empty() && fft_wisdom_load(wisdom.c_str()) == 0 ? &REAL_FFT_FFTW
                                                                                    : &REAL_FFT_AVTX);
    if (o.help) {
        fputs(USAGE, stdout);
        fputs(preset_key_help(), stdout);
        return 0;
    }
    debug_log_create();
    if (!o.preset.empty() && load_preset(&o) != 0) return 2;
    for (int s = 0; s < 2; ++s) {
        if (o.ir[s].empty()) continue;
        // Each given file becomes the next catalog entry: with both files, A gets 0 and B gets 1;
        // with B alone, B gets 0. The slot is then un-bypassed.
        preset_params.slot[s].ir_index.store(render_ir_count());
        render_irs.push_back(o.ir[s]);
        bypass_flag(s).store(0);
    }
    // Installed after the indices are set and before any slot is built.
    conv_system_set_catalog({render_ir_count, render_ir_path});
    // Applied after the preset and the --ir files, so a --set overrides them, and a later --set of
    // the same key wins.
    for (const std::string& set : o.sets)
        if (apply_set(set) != 0) return 2;

    std::vector<float> input;
    // Read before the builds, so an unreadable input fails before the costly part.
    if (read_input(o.in, &input) != 0) return 1;
    for (int s = 0; s < 2; ++s)
        if (!o.ir[s].empty() && build_slot(conv_system_of(s), o.ir[s]) != 0) return 1;

    signal_chain_reset();
    float slew = 0.0f;
    for (int s = 0; s < 2; ++s) {
        // Presumably makes predelay_target equal the loaded predelay before the chain is heard;
        // the longest slew of the two slots sets the settle time below.
        preset_params.slot[s].predelay_target.store(preset_params.slot[s].predelay.load());
        slew = std::max(slew, preset_params.slot[s].slew.load());
    }
    // Silence first, until the start-up ramps, the predelay moves and the first crossfade are over, so the
    // input meets the chain as a player hears it at rest.
    const long settle = (static_cast<long>((2.0 * slew + 0.4) * RATE) / PERIOD + 1) * PERIOD;
    run_periods(nullptr, nullptr, settle);

    // Input plus tail; for example, 1 s of input with a 2 s tail is 48000 + 96000 = 144000 frames,
    // already 2250 whole periods. 100 frames with no tail pad to 128.
    const long frames = static_cast<long>(input.size() / 2) + static_cast<long>(o.tail * RATE + 0.5);
    const long padded = (frames + PERIOD - 1) / PERIOD * PERIOD;
    // The input is padded with zeros so that the last period reads within bounds.
    input.resize(static_cast<size_t>(padded) * 2, 0.0f);
    std::vector<float> output(static_cast<size_t>(padded) * 2);
    const double started = cpu_seconds();
    run_periods(input.data(), output.data(), padded);
    const double spent = cpu_seconds() - started;
    debug_log(LOG_INFO, "rendered %.1f s of audio in %.3f s of CPU time (%.1f x real time)",
              static_cast<double>(frames) / RATE, spent, static_cast<double>(frames) / RATE / spent);
    // Only frames are written, so the padding is cut off.
    if (out_libsndfile_write(o.out.c_str(), output.data(), static_cast<int>(frames)) != 0) {
        fprintf(stderr, "orvo-render: cannot write '%s'\n", o.out.c_str());
        return 1;
    }
    // Both systems are reset only on this successful path.
    for (int s = 0; s < 2; ++s)
        conv_system_reset(conv_system_of(s));
    return 0;
}
