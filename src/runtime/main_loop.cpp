// The 60 Hz main loop: one frame reads a key, serves media changes, draws the current screen, flushes the
// panel only when something changed, steps the screensaver and sleeps out the rest of its 16.666 ms.
#include "runtime/main_loop.h"

#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "display/lcd_panel.h"
#include "display/text.h"
#include "log/log.h"
#include "midi/usb_midi.h"
#include "model/actions.h"
#include "model/patch.h"
#include "model/settings.h"
#include "model/slot_view.h"
#include "platform/codec_mixer.h"
#include "platform/files.h"
#include "platform/watchdog.h"
#include "runtime/service_keys.h"
#include "runtime/signals.h"
#include "runtime/terminal.h"
#include "storage/file_lists.h"
#include "storage/firmware.h"
#include "storage/firmware_updater.h"
#include "storage/notice_pipes.h"
#include "storage/presets.h"
#include "storage/settings_files.h"
#include "ui/actions.h"
#include "ui/browser.h"
#include "ui/eq_editor.h"
#include "ui/main_screen.h"
#include "ui/menus.h"
#include "ui/message_box.h"
#include "ui/midi_monitor.h"
#include "ui/naming.h"
#include "ui/screens.h"
#include "ui/screensaver.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr double FRAME_SECONDS = 0.016666;
constexpr int FRAME_US = 16666;
constexpr int KEY_QUIT = 'q';

bool top_menu_draw(bool force) {
    return menu_draw(force, MENU_TOP);
}
bool global_menu_draw(bool force) {
    return menu_draw(force, MENU_GLOBAL);
}
bool preset_menu_draw(bool force) {
    return menu_draw(force, MENU_PRESET);
}
bool eq_a_draw(bool force) {
    return eq_draw(force, SLOT_A);
}
bool eq_b_draw(bool force) {
    return eq_draw(force, SLOT_B);
}

// Each screen's draw: true when the frame changed. Screens whose work has not landed draw nothing.
using ScreenDraw = bool (*)(bool force);
constexpr ScreenDraw SCREEN_DRAW[SCREEN_COUNT] = {
    main_screen_draw,   // SCREEN_MAIN
    browser_draw,       // SCREEN_PRESET_BROWSER
    nullptr,            // SCREEN_FW_UPDATE: the updater's step, with the offered file (draw_screen)
    top_menu_draw,      // SCREEN_MENU
    nullptr,            // SCREEN_RESERVED_4
    global_menu_draw,   // SCREEN_GLOBAL_SETTINGS
    preset_menu_draw,   // SCREEN_PRESET_SETTINGS
    eq_a_draw,          // SCREEN_EQ_A
    eq_b_draw,          // SCREEN_EQ_B
    naming_draw,        // SCREEN_NAMING
    midi_monitor_draw,  // SCREEN_MIDI_MONITOR
};

double seconds_between(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// After a scan: a firmware file on a stick is offered (again, after every scan while it is there).
void offer_firmware(MainLoopState* loop) {
    if (find_firmware(loop->firmware_path, loop->firmware_version) != 1) return;
    debug_log(LOG_INFO, "FOUND FW FILE [%s] version [%s]", loop->firmware_path, loop->firmware_version);
    screen_change(SCREEN_FW_UPDATE);
    firmware_updater_reset();
}

void list_poll(MainLoopState* loop) {
    const int before = num_ir_files.load(RELAXED);
    debug_log(LOG_INFO, "FILE LIST POLL");
    ++loop->polls_done;
    rebuild_lists();
    const bool select_saved = select_saved_recording.load(std::memory_order_acquire) != 0;
    if (num_ir_files.load(RELAXED) != before) {
        debug_log(LOG_INFO, "FILE LIST REFRESH");
        if (select_saved) {
            const int index = find_listed_path(saved_recording_path, ir_files, num_ir_files.load(RELAXED));
            // A stick pulled right after the save loses the file: the slot keeps its sample.
            if (index < 0)
                debug_log(LOG_WARN, "NEW SAMPLE [%s] NOT FOUND!", saved_recording_path);
            else
                preset_params.slot[saved_recording_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A]
                    .ir_index.store(index, RELAXED);
        }
        saver_activity();
        loop->poll_countdown = 0;
        loop->poll_active = false;
    } else {
        loop->poll_countdown = POLL_INTERVAL_FRAMES;
    }
    if (select_saved)
        select_saved_recording.store(0, RELAXED);
    else
        offer_firmware(loop);
    // A scan may have brought the stick the last preset lives on.
    if (!preset_loaded) load_last_preset();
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
        loop->polls_at_trigger = loop->polls_done;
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

// The updater's frame always counts as changed: it draws its own time bar.
bool updater_draw(MainLoopState* loop) {
    const int result = firmware_updater_step(loop->firmware_version, loop->firmware_path);
    if (result > 0) {
        // "PLEASE RESET...." is the last picture the unit shows: no box of an earlier scan stays over it.
        message_end();
        quit_requested.store(1, RELAXED);
    } else if (result < 0) {
        screen_change(SCREEN_MAIN);
        saver_activity();
        // The updater's own text would be gone the next frame: the box keeps a refusal or a failure in view.
        if (const char* said = firmware_updater_outcome()) show_message(said);
    }
    return true;
}

bool draw_screen(MainLoopState* loop, int id, bool force) {
    if (id == SCREEN_FW_UPDATE) return updater_draw(loop);
    if (id < 0 || id >= SCREEN_COUNT || SCREEN_DRAW[id] == nullptr) return false;
    if (id == SCREEN_PRESET_BROWSER) {
        const bool list_changed = num_ir_files.load(RELAXED) != loop->previous_ir_count;
        const bool changed = browser_draw(force || list_changed);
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

void load_last_preset() {
    int missing = 0;
    if (load_last_loaded_preset(&missing) != 1) return;
    debug_log(LOG_INFO, "got preset data: %s", active_preset_path());
    if (missing != 0) show_message("missing file.");
}

namespace {

void run_action(const Action& a) {
    if (a.kind == ACTION_SERVICE_KEY)
        run_service_key(a.arg);
    else
        run_ui_action(a);
}

// What other threads published since the last frame, taken up by the owners of the state it concerns.
void take_up_events(MainLoopState* loop) {
    actions_run(run_action);
    const uint32_t activity = input_activity.load(RELAXED);
    if (activity != loop->input_activity) {
        loop->input_activity = activity;
        saver_activity();
    }
    for (int s = 0; s < 2; ++s) {
        const uint32_t failures = slot_views[s].load_failures.load(std::memory_order_acquire);
        if (failures != loop->load_failures[s]) {
            loop->load_failures[s] = failures;
            show_message("IR NOT FOUND!");
        }
    }
    // The mixer is opened here, never on the audio thread; it is touched only when the mode changes.
    set_line_bypass(preset_params.dry_mode.load(RELAXED) == DRY_DIRECT ? 1 : 0);
    // With AUTO EXIT on, a marquee stops asking for redraws after one cycle, so an idle browser times out.
    gfx_set_scroll_auto_exit(system_settings.auto_exit.load(RELAXED) != 0);
    // USB MIDI devices come and go through here, never on the audio thread.
    usb_midi_service();
    actions_frame();
}

}  // namespace

bool main_loop_frame(MainLoopState* loop, int key) {
    if (quit_requested.load(RELAXED)) {
        debug_log(LOG_WARN, "main loop now quitting..");
        return false;
    }
    if (key == KEY_QUIT) return false;
    if (key != NO_KEY) run_service_key(key);
    take_up_events(loop);
    if (loop->frame == FIRST_SCAN_FRAME) {
        init_mediachange_pipe();
        media_rescan_request.store(1, RELAXED);
    }
    media_step(loop);
    status_line_update();

    const int screen = screen_id.load(RELAXED);
    const bool force = screen != loop->previous_screen ||
                       (loop->poll_countdown == 0 && loop->redraw_after_poll) || message_is_visible() ||
                       loop->message_shown || text_animating || browser_switch_pending;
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
    debug_log_drain();
    loop->frame += 1;
    // The first poll after a trigger reads what the notice announced; the later ones only wait for a slow
    // mount.
    media_scan_active.store(loop->poll_active && loop->polls_done == loop->polls_at_trigger ? 1 : 0, RELAXED);
    main_frames.fetch_add(1, std::memory_order_release);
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
        // A loop that stops framing is a hung unit: the service manager restarts it.
        watchdog_feed();
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        const double elapsed = seconds_between(start, end);
        // A late frame is not slept; the next starts at once, with no catching up.
        if (elapsed < FRAME_SECONDS) usleep(static_cast<useconds_t>(FRAME_US - elapsed * 1000000.0));
    }
}
