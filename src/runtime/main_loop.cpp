// The 60 Hz main loop: one frame reads a key, serves media changes, draws the current screen, flushes the
// panel only when something changed, steps the screensaver and sleeps out the rest of its 16.666 ms.
#include "runtime/main_loop.h"

#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "audio/arecord.h"
#include "model/patch.h"
#include "convolution/conv_system.h"
#include "display/gfx.h"
#include "display/lcd_panel.h"
#include "display/text.h"
#include "log/log.h"
#include "platform/files.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/terminal.h"
#include "runtime/threads.h"
#include "storage/file_lists.h"
#include "storage/notice_pipes.h"
#include "model/settings.h"
#include "ui/main_screen.h"
#include "ui/message_box.h"
#include "ui/screensaver.h"

std::atomic<int> media_rescan_request{0};
std::atomic<uint8_t> select_saved_recording{0};
char saved_recording_path[PATH_BYTES];

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr double FRAME_SECONDS = 0.016666;
constexpr int FRAME_US = 16666;
constexpr int KEY_QUIT = 'q';
constexpr int SCREEN_COUNT = 11;

// Each screen's draw: true when the frame changed. Screens whose work has not landed draw nothing.
using ScreenDraw = bool (*)(bool force);
constexpr ScreenDraw SCREEN_DRAW[SCREEN_COUNT] = {
    main_screen_draw,  // SCREEN_MAIN
    nullptr,           // SCREEN_PRESET_BROWSER
    nullptr,           // SCREEN_FW_UPDATE
    nullptr,           // SCREEN_MENU
    nullptr,           // SCREEN_RESERVED_4
    nullptr,           // SCREEN_GLOBAL_SETTINGS
    nullptr,           // SCREEN_PRESET_SETTINGS
    nullptr,           // SCREEN_EQ_A
    nullptr,           // SCREEN_EQ_B
    nullptr,           // SCREEN_NAMING
    nullptr,           // SCREEN_MIDI_MONITOR
};

float debug_wet = 1.0f;  // the '+'/'-' keys' own copy; nothing else reads it

double seconds_between(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

SlotParams& slot_params() {
    return preset_params.slot[active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A];
}

// Lowers or raises an atomic value by step within 0..maximum and returns the new value.
float nudge(std::atomic<float>& value, float step, float maximum) {
    const float now = value.load(RELAXED);
    const float next = step < 0.0f ? step_down(now, -step) : step_up(now, maximum, step);
    value.store(next, RELAXED);
    return next;
}

void nudge_logged(std::atomic<float>& value, float step, float maximum, const char* format) {
    debug_log(LOG_INFO, format, static_cast<double>(nudge(value, step, maximum)));
}

void nudge_shaping(std::atomic<float>& value, float step) {
    nudge(value, step, 1.0f);
    conv_system_of(active_slot.load(RELAXED))->display_refresh();
}

void store_screenshot() {
    debug_log(LOG_INFO, "storing screenshot..");
    char stamp[64];
    char name[96];
    if (!screenshot_timestamp(stamp, sizeof stamp)) stamp[0] = '\0';
    snprintf(name, sizeof name, "screenshot_%s.data", stamp);
    FILE* f = fs_fopen(name, "wb");
    if (f == nullptr) {
        debug_log(LOG_WARN, "cannot open screenshot file [%s]", name);
        return;
    }
    const size_t bytes = static_cast<size_t>(gfx_frame_length());
    if (fwrite(gfx_pixels(), 1, bytes, f) != bytes) debug_log(LOG_WARN, "short screenshot write [%s]", name);
    fclose(f);
}

void list_poll(MainLoopState* loop) {
    const int before = num_ir_files.load(RELAXED);
    debug_log(LOG_INFO, "FILE LIST POLL");
    ++loop->polls_done;
    pthread_mutex_lock(&preset_names_mutex);
    get_filenames(false);
    build_preset_list();
    pthread_mutex_unlock(&preset_names_mutex);
    const bool select_saved = select_saved_recording.load(std::memory_order_acquire) != 0;
    if (num_ir_files.load(RELAXED) != before) {
        debug_log(LOG_INFO, "FILE LIST REFRESH");
        if (select_saved) {
            const int index = find_listed_path(saved_recording_path, ir_files, num_ir_files.load(RELAXED));
            // A stick pulled right after the save loses the file: the slot keeps its sample.
            if (index < 0)
                debug_log(LOG_WARN, "NEW SAMPLE [%s] NOT FOUND!", saved_recording_path);
            else
                slot_params().ir_index.store(index, RELAXED);
        }
        saver_activity();
        loop->poll_countdown = 0;
        loop->poll_active = false;
    } else {
        loop->poll_countdown = POLL_INTERVAL_FRAMES;
    }
    if (select_saved) select_saved_recording.store(0, RELAXED);
    loop->redraw_after_poll = true;
    loop->polls_left -= 1;
}

void media_step(MainLoopState* loop) {
    const bool notice = check_mediachange() != 0;
    const bool requested = media_rescan_request.load(RELAXED) == 1;
    if (notice || requested) {
        loop->polls_left = requested ? 1 : NOTICE_POLLS;
        show_message("READING USB..");
        media_rescan_request.store(2, RELAXED);
        debug_log(LOG_INFO, "MEDIACHANGE TRIGGER");
        loop->poll_active = true;
        loop->poll_countdown = POLL_FIRST_FRAMES;
        loop->redraw_after_poll = true;
        return;
    }
    if (!loop->poll_active) return;
    if (loop->poll_countdown == 0)
        loop->poll_active = false;
    else if (loop->poll_countdown == 1 && loop->polls_left > 0)
        list_poll(loop);
    else
        loop->poll_countdown -= 1;
}

bool draw_screen(MainLoopState* loop, int id, bool force) {
    if (id < 0 || id >= SCREEN_COUNT || SCREEN_DRAW[id] == nullptr) {
        if (id != SCREEN_PRESET_BROWSER) return false;
    }
    if (id == SCREEN_PRESET_BROWSER) {
        const bool list_changed = num_ir_files.load(RELAXED) != loop->previous_ir_count;
        const ScreenDraw draw = SCREEN_DRAW[SCREEN_PRESET_BROWSER];
        const bool changed = draw != nullptr && draw(force || list_changed);
        if (changed)
            idle_frames.store(0, RELAXED);
        else if (system_settings.auto_exit.load(RELAXED) != 0 &&
                 idle_frames.load(RELAXED) > BROWSER_IDLE_FRAMES)
            screen_change(SCREEN_MAIN);
        return changed;
    }
    return SCREEN_DRAW[id](force);
}

}  // namespace

float step_down(float value, float step) {
    return step > value ? 0.0f : value - step;
}

float step_up(float value, float maximum, float step) {
    return value > maximum - step ? maximum : value + step;
}

void run_service_key(int key) {
    SlotParams& slot = slot_params();
    switch (key) {
        case 0:
            break;
        case '(':
        case ')':
            nudge_logged(slot.predelay, key == '(' ? -10.0f : 10.0f, 200.0f, "predelay [%f]");
            break;
        case '+':
        case '-':
            debug_wet = key == '+' ? step_up(debug_wet, 1.0f, 0.005f) : step_down(debug_wet, 0.005f);
            debug_log(LOG_INFO, "wet [%f]", static_cast<double>(debug_wet));
            break;
        case ',':
        case '.':
            nudge_logged(xfade_eff, key == ',' ? -0.02f : 0.02f, 1.0f, "xfade [%f]");
            break;
        case '1':
        case '2':
            nudge_logged(slot.hpf, key == '1' ? -100.0f : 100.0f, 20000.0f, "HPF [%f]");
            break;
        case '<':
        case '>':
            nudge_logged(preset_params.dry, key == '<' ? -0.005f : 0.005f, 1.0f, "dry [%f]");
            break;
        case 'A':
        case 'a':
            nudge_shaping(slot.attack, key == 'A' ? -0.01f : 0.01f);
            break;
        case 'R':
        case 'r':
            nudge_shaping(slot.release, key == 'R' ? -0.01f : 0.01f);
            break;
        case '[':
        case ']':
            nudge_logged(slot.width_sq, key == '[' ? -0.02f : 0.02f, 4.0f, "width [%f]");
            break;
        case '3': {
            // The roles rotate on the audio thread, so the flag is set on all three of the slot's convolvers:
            // whichever is the standby at the next build has it.
            ConvSystem* system = conv_system_of(active_slot.load(RELAXED));
            const uint8_t on = system->convolvers[0].threaded_impdata.load(RELAXED) ? 0 : 1;
            for (PartitionedConvolver& c : system->convolvers)
                c.threaded_impdata.store(on, RELAXED);
            break;
        }
        case 'S':
            store_screenshot();
            break;
        case 'b': {
            const uint8_t on = error_injection.load(RELAXED) ? 0 : 1;
            error_injection.store(on, RELAXED);
            debug_log(LOG_INFO, "error injection [%s]", on ? "ON" : "OFF");
            break;
        }
        case 'f':
            audio_control.resync.store(1, RELAXED);
            break;
        case 'l': {
            const bool on = !refeed.load(RELAXED);
            refeed.store(on, RELAXED);
            debug_log(LOG_INFO, "refeed [%d]", on ? 1 : 0);
            break;
        }
        case 'm':
            init_mediachange_pipe();
            media_rescan_request.store(1, RELAXED);
            break;
        case 'n': {
            const int mode = (norm_mode.load(RELAXED) + 1) % 4;
            norm_mode.store(mode, RELAXED);
            debug_log(LOG_INFO, "norm_mode [%d]", mode);
            conv_system_of(active_slot.load(RELAXED))->display_refresh();
            break;
        }
        case 't': {
            const uint8_t on = passthrough_test.load(RELAXED) ? 0 : 1;
            passthrough_test.store(on, RELAXED);
            debug_log(LOG_INFO, "TOGGLE SINUS TEST [%d]", on);
            break;
        }
        case '{':
        case '}':
            select_ir_step(key == '{' ? -1 : 1);
            break;
        default:
            debug_log(LOG_INFO, "keycode [%d] not implemented", key);
            break;
    }
}

bool main_loop_frame(MainLoopState* loop, int key) {
    if (quit_requested.load(RELAXED)) {
        debug_log(LOG_WARN, "main loop now quitting..");
        return false;
    }
    if (key == KEY_QUIT) return false;
    if (key != NO_KEY) run_service_key(key);
    if (loop->frame == FIRST_SCAN_FRAME) {
        init_mediachange_pipe();
        media_rescan_request.store(1, RELAXED);
    }
    media_step(loop);
    status_line_update();

    const int screen = screen_id.load(RELAXED);
    const bool force = screen != loop->previous_screen ||
                       (loop->poll_countdown == 0 && loop->redraw_after_poll) || message_is_visible() ||
                       loop->message_shown || text_animating;
    loop->previous_screen = screen;
    bool changed = false;
    loop->message_shown = false;
    if (saver_is_dark()) {
        // A clip wakes the panel: the player must see it even with the screen asleep.
        if (output_clip.load(RELAXED) != 0 && screen == SCREEN_MAIN) {
            main_screen_draw(true);
            saver_activity();
        }
    } else {
        changed = draw_screen(loop, screen, force);
        loop->message_shown = message_tick();
        changed = changed || loop->message_shown;
    }
    idle_frames.fetch_add(1, RELAXED);
    loop->previous_ir_count = num_ir_files.load(RELAXED);

    bool flush = changed || saver_redraw();
    if (loop->poll_countdown > 0) {
        flush = true;
    } else if (loop->redraw_after_poll) {
        loop->redraw_after_poll = false;
        flush = true;
    }
    if (flush) display_flush();
    loop->flushed = flush;
    saver_tick();
    loop->frame += 1;
    return true;
}

void main_loop() {
    const bool terminal = isatty(STDIN_FILENO);
    MainLoopState loop;
    for (;;) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        const int key = terminal && stdin_key_ready() ? stdin_read_key() : NO_KEY;
        if (!main_loop_frame(&loop, key)) return;
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        const double elapsed = seconds_between(start, end);
        // A late frame is not slept; the next starts at once, with no catching up.
        if (elapsed < FRAME_SECONDS) usleep(static_cast<useconds_t>(FRAME_US - elapsed * 1000000.0));
    }
}
