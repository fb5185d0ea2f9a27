// The unit's application on virtual hardware: a sandbox for its file system, the virtual codec for its
// audio, then the same start-up, loop and shutdown as on the board.
#include <errno.h>
#include <limits.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "audio/arecord.h"
#include "convolution/conv_system.h"
#include "dsp/real_fft.h"
#include "midi/usb_midi.h"
#include "model/actions.h"
#include "model/recording.h"
#include "model/screens.h"
#include "orvo-sim/demo_irs.h"
#include "orvo-sim/firmware_sandbox.h"
#include "orvo-sim/screen_text_log.h"
#include "orvo-sim/sim_options.h"
#include "panel/mcu_link.h"
#include "platform/files.h"
#include "platform/sim/codec/codec_tap.h"
#include "platform/sim/codec/virtual_codec_config.h"
#include "platform/sim/lcd_frames.h"
#include "platform/sim/sandbox.h"
#include "platform/sim/stdout_tee.h"
#include "platform/sim/text_ring.h"
#include "platform/sim/usb_midi.h"
#include "platform/sim/virtual_panel.h"
#include "platform/sim/web_panel.h"
#include "platform/sim/web_server.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "storage/file_lists.h"
#include "storage/notice_pipes.h"
#include "storage/volumes.h"

namespace {

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool readable_sound_file(const std::string& path, std::string* reason) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        *reason = sf_strerror(nullptr);
        return false;
    }
    sf_close(f);
    return true;
}

// Ends the run in order once the codec has played the requested amount of audio.
void watch_seconds(double seconds) {
    const long periods = static_cast<long>(seconds * SAMPLE_RATE / PERIOD_FRAMES + 0.5);
    while (audio_periods_played.load(std::memory_order_relaxed) < periods)
        usleep(2000);
    quit_requested.store(1, std::memory_order_relaxed);
}

// Both slots have published their first build, or have nothing to build.
bool slots_ready() {
    auto settled = [](const ConvSystem& s) {
        return s.view->builds_published.load(std::memory_order_relaxed) > 0 ||
               s.params->ir_index.load(std::memory_order_relaxed) < 0;
    };
    // The demo's footswitch A has been taken by the panel thread.
    return settled(conv_system_a) && settled(conv_system_b) && bypass_a.load(std::memory_order_relaxed) == 0;
}

// Where the unit stood when it had read a panel event; the event's work is done once the panel thread has
// finished a tick after the read, each slot's compute thread has looked again, and nothing is left to do.
struct WorkMark {
    uint32_t ticks = 0;
    uint32_t polls[2] = {0, 0};
    uint32_t frames = 0;
};
WorkMark work_mark;

void mark_unit_work() {
    work_mark.ticks = mcu_ticks();
    work_mark.polls[0] = conv_system_a.polls.load(std::memory_order_acquire);
    work_mark.polls[1] = conv_system_b.polls.load(std::memory_order_acquire);
    work_mark.frames = main_frames.load(std::memory_order_acquire);
}

// Settled once every thread has looked again after the mark and none has work left: the panel thread a
// tick, the main thread two frames (a notice read, the actions posted so far run, a media scan over),
// each compute thread two polls (not building). USB MIDI bytes not read yet, ports not yet taken over and
// recording or audition requests not yet taken need the audio thread: one more period.
int unit_work() {
    if (sim_usb_midi_pending() || !usb_midi_handed_over()) return UNIT_NEEDS_AUDIO;
    if (recording_request.load(std::memory_order_acquire) != REC_REQUEST_NONE ||
        audition_request.load(std::memory_order_acquire) != AUDITION_REQUEST_NONE)
        return UNIT_NEEDS_AUDIO;
    if (mcu_ticks() - work_mark.ticks < 2) return UNIT_BUSY;
    if (main_frames.load(std::memory_order_acquire) - work_mark.frames < 2) return UNIT_BUSY;
    if (media_scan_active.load(std::memory_order_acquire) != 0) return UNIT_BUSY;
    if (actions_posted() != actions_finished()) return UNIT_BUSY;
    bool needs_audio = false;
    const ConvSystem* slots[2] = {&conv_system_a, &conv_system_b};
    for (int i = 0; i < 2; ++i) {
        // Two polls, so that one began after the mark.
        if (slots[i]->polls.load(std::memory_order_acquire) - work_mark.polls[i] < 2) return UNIT_BUSY;
        const int w = slots[i]->work.load(std::memory_order_acquire);
        if (w == SLOT_BUILDING) return UNIT_BUSY;
        needs_audio = needs_audio || w == SLOT_AWAITS_AUDIO;
    }
    return needs_audio ? UNIT_NEEDS_AUDIO : UNIT_SETTLED;
}

// A notice into one of the hot-plug agent's pipes, as the agent writes it; nobody listening loses it.
void notice(const char* pipe, const char* text) {
    const int fd = fs_open(pipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, text, NOTICE_BYTES) != NOTICE_BYTES)
        fprintf(stderr, "orvo-sim: a notice was not written whole\n");
    close(fd);
}

// The host events of a panel script: what the hot-plug agent and a maintainer at the terminal do.
void host_event(const PanelEvent& e) {
    namespace fs = std::filesystem;
    switch (e.kind) {
        case PanelEventKind::USB_MIDI:
            if (!sim_usb_midi_plugged())
                fprintf(stderr, "orvo-sim: line %d: no USB MIDI device is plugged in; its bytes go nowhere\n",
                        e.line);
            else if (sim_usb_midi_send(e.bytes.data(), e.bytes.size()) != e.bytes.size())
                fprintf(stderr, "orvo-sim: the USB MIDI device's buffer is full; bytes of line %d lost\n",
                        e.line);
            break;
        case PanelEventKind::USB_MIDI_PLUG:
            sim_usb_midi_plug(e.value);
            notice(HIDCHANGE_PIPE, "MIDI\n");
            break;
        case PanelEventKind::USB_MIDI_UNPLUG:
            sim_usb_midi_unplug();
            notice(HIDCHANGE_PIPE, "MIDI\n");
            break;
        case PanelEventKind::STICK_PLUG:
        case PanelEventKind::STICK_UNPLUG: {
            const char* mount = e.id == 0 ? MEDIA_USB0 : MEDIA_USB1;
            const fs::path stick = host_path(mount);
            std::error_code err;
            fs::remove_all(stick, err);
            if (e.kind == PanelEventKind::STICK_PLUG) {
                fs::create_directories(stick, err);
                if (!e.text.empty())
                    fs::copy(e.text, stick,
                             fs::copy_options::recursive | fs::copy_options::overwrite_existing, err);
                if (err)
                    fprintf(stderr, "orvo-sim: line %d: cannot fill the stick from '%s': %s\n", e.line,
                            e.text.c_str(), err.message().c_str());
            }
            const char* what = e.kind == PanelEventKind::STICK_PLUG ? (e.id == 0 ? "ADD0\n" : "ADD1\n")
                                                                    : (e.id == 0 ? "REM0\n" : "REM1\n");
            notice(MEDIACHANGE_PIPE, what);
            break;
        }
        case PanelEventKind::FRAMES: {
            // The panel's thread stands still meanwhile, and with it the events after this one (and a
            // free-running codec's clock); a unit that has stopped framing ends the wait.
            const uint32_t until =
                main_frames.load(std::memory_order_acquire) + static_cast<uint32_t>(e.value);
            for (int idle_ms = 0;
                 static_cast<int32_t>(main_frames.load(std::memory_order_acquire) - until) < 0;) {
                const uint32_t before = main_frames.load(std::memory_order_acquire);
                usleep(1000);
                idle_ms = main_frames.load(std::memory_order_acquire) == before ? idle_ms + 1 : 0;
                if (idle_ms > 5000 || quit_requested.load(std::memory_order_relaxed)) break;
            }
            break;
        }
        case PanelEventKind::KEY: {
            Action a;
            a.kind = ACTION_SERVICE_KEY;
            a.arg = e.value;
            action_post(a);
            break;
        }
        default:
            break;
    }
}

// The unit takes panel events: its slots are built and the panel link's start-up guard is over.
bool unit_takes_events() {
    return slots_ready() && mcu_guard_over();
}

// The folders the web page offers as USB sticks; a new sandbox gets one with a demo impulse response.
std::string sticks_dir() {
    namespace fs = std::filesystem;
    const std::string dir = sim_root() + "/sticks";
    std::error_code err;
    if (fs::exists(dir, err)) return dir;
    fs::create_directories(dir + "/demo-stick", err);
    fs::copy_file(host_path("/media/internal/demo_plate.wav"), dir + "/demo-stick/stick_plate.wav", err);
    return dir;
}

TextRing unit_log;

// The web front panel: its address checked before anything starts, its sound through the codec's tap.
struct WebSetup {
    std::string address;
    int port = 0;
    CodecTap* tap = nullptr;
};

int web_prepare(const SimOptions& options, WebSetup* web, VirtualCodecOptions* codec) {
    std::string error;
    if (web_parse_address(options.web, &web->address, &web->port, &error) != 0) {
        fprintf(stderr, "orvo-sim: --web: %s\n", error.c_str());
        return -1;
    }
    int fd = -1;
    web->tap = codec_tap_create(&fd);
    if (!web->tap) {
        fprintf(stderr, "orvo-sim: --web: cannot make the codec's tap: %s\n", strerror(errno));
        return -1;
    }
    codec->tap = "/proc/self/fd/" + std::to_string(fd);
    if (stdout_tee_start(&unit_log) != 0)
        fprintf(stderr, "orvo-sim: --web: the page will not show the unit's log: %s\n", strerror(errno));
    return 0;
}

int web_start(const WebSetup& web) {
    WebPanelOptions o;
    o.address = web.address;
    o.port = web.port;
    o.sticks_dir = sticks_dir();
    o.tap = web.tap;
    o.unit_log = &unit_log;
    o.unit_ready = unit_takes_events;
    std::string error;
    if (web_panel_start(o, &error) != 0) {
        fprintf(stderr, "orvo-sim: --web: %s\n", error.c_str());
        return -1;
    }
    if (web.address.rfind("127.", 0) != 0) {
        fprintf(
            stderr,
            "orvo-sim: WARNING: the front panel listens on %s, beyond this machine: anyone who reaches it "
            "can play the unit, plug its sticks and hear it\n",
            web.address.c_str());
    }
    // Every address of this machine: the page is asked for by one of them (a browser here by the loopback).
    if (web.address == "0.0.0.0")
        fprintf(stderr,
                "orvo-sim: the front panel is at http://127.0.0.1:%d/ and at this machine's addresses\n",
                web_panel_port());
    else
        fprintf(stderr, "orvo-sim: the front panel is at http://%s:%d/\n", web.address.c_str(),
                web_panel_port());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (parse_sim_options(argc, argv, &options, &error) != 0) {
        fprintf(stderr, "orvo-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        fputs(SIM_USAGE, stdout);
        return 0;
    }
    if (!options.in.empty() && !readable_sound_file(options.in, &error)) {
        fprintf(stderr, "orvo-sim: cannot read --in '%s': %s\n", options.in.c_str(), error.c_str());
        return 2;
    }
    if (sim_set_root(options.root) != 0) {
        fprintf(stderr, "orvo-sim: cannot create the sandbox root '%s'\n", options.root.c_str());
        return 2;
    }
    // Firmware updates as the board has them: the installer, the release tool and a test key.
    if (firmware_sandbox_prepare() != 0) return 2;
    VirtualCodecOptions codec;
    WebSetup web;
    if (!options.web.empty() && web_prepare(options, &web, &codec) != 0) return 2;
    codec.infile = absolute(options.in);
    codec.outfile = absolute(options.out);
    codec.realtime = !options.fast;
    codec.max_frames = static_cast<long>(options.seconds * SAMPLE_RATE + 0.5);
    codec.mixer_state = sim_root() + "/mixer.log";
    codec.events = sim_root() + "/codec-events.log";  // opens, starts, xruns and overruns, for a maintainer
    // Free-running, the audio would be seconds into its input before the slots have built their first
    // responses on the wall clock: the codec's clock waits for them (and for each panel event to be read).
    if (options.fast) {
        // A fast run is a simulation: no thread of it may starve another, and every convolver partition is
        // computed on the audio thread, so its output is the same on any host.
        // FFTW's measured plans can differ from run to run in their last bits; av_tx's transforms cannot.
        sim_set_realtime_scheduling(false);
        conv_system_a.synchronous = true;
        conv_system_b.synchronous = true;
        real_fft_prefer_backend(&REAL_FFT_AVTX);
        codec.hold = sim_root() + "/codec-hold";
        if (codec_hold_until(codec.hold, -1.0) != 0) {
            fprintf(stderr, "orvo-sim: cannot write '%s'\n", codec.hold.c_str());
            return 2;
        }
    }
    if (virtual_codec_install(codec, sim_root()) != 0) {
        fprintf(stderr, "orvo-sim: cannot write the virtual codec's ALSA configuration\n");
        return 2;
    }
    if (!options.frames.empty() && lcd_frames_start(options.frames, options.frames_every) != 0) {
        fprintf(stderr, "orvo-sim: cannot write frames into '%s'\n", options.frames.c_str());
        return 2;
    }
    if (!options.screen_text.empty() && screen_text_log_start(options.screen_text) != 0) {
        fprintf(stderr, "orvo-sim: cannot write the screen's text into '%s'\n", options.screen_text.c_str());
        return 2;
    }
    // The virtual panel's script runs on the audio clock, so a free-running run meets its events at the
    // same point of the audio as a real-time one.
    SimPanelOptions panel;
    panel.script_path = options.panel;
    panel.log_path = options.panel_log;
    panel.codec_hold = codec.hold;
    // A script also waits for the panel link's start-up guard, which drops pots and buttons after the
    // first 5 s until it has counted down: on a slow build its end comes well after those 5 s.
    if (options.panel.empty())
        panel.unit_ready = slots_ready;
    else
        panel.unit_ready = [] { return slots_ready() && mcu_guard_over(); };
    panel.unit_mark = mark_unit_work;
    panel.unit_work = unit_work;
    panel.host_event = host_event;
    panel.clock = [] {
        return static_cast<double>(audio_periods_played.load(std::memory_order_relaxed)) * PERIOD_FRAMES /
               SAMPLE_RATE;
    };
    if (sim_panel_start(panel, &error) != 0) {
        fprintf(stderr, "orvo-sim: --panel: %s\n", error.c_str());
        return 2;
    }
    // A fresh sandbox gets the demo's own impulse responses and presets on them; the unit then loads its
    // last preset as it does on the board, and starts with footswitch A pressed.
    demo_irs_generate("/media/internal");
    get_filenames(false);
    if (demo_presets_generate("/media/internal") < 0) {
        fprintf(stderr, "orvo-sim: cannot write the demo presets into the sandbox\n");
        return 2;
    }
    demo_footswitch_a();
    if (!options.web.empty() && web_start(web) != 0) return 2;
    if (options.passthrough) passthrough_test.store(1, std::memory_order_relaxed);
    if (options.seconds > 0) std::thread(watch_seconds, options.seconds).detach();
    int status = orvo_main();
    web_panel_stop();
    sim_panel_stop();
    lcd_frames_stop();
    screen_text_log_stop();
    if (!codec.hold.empty()) codec_hold_release(codec.hold);
    if (!options.web.empty()) stdout_tee_stop();
    return status;
}
