// Encoder and store-hold actions by screen, and the preset loads and footswitch states of MIDI. Everything
// here runs on the main thread, which owns the screens, the preset files and the lists.
#include "ui/actions.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "display/text.h"
#include "log/log.h"
#include "model/mcu_commands.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/screens.h"
#include "model/settings.h"
#include "panel/shift_state.h"
#include "storage/file_lists.h"
#include "storage/firmware_updater.h"
#include "storage/presets.h"
#include "storage/settings_files.h"
#include "ui/browser.h"
#include "ui/eq_editor.h"
#include "ui/main_screen.h"
#include "ui/menus.h"
#include "ui/message_box.h"
#include "ui/naming.h"
#include "ui/screens.h"
#include "ui/screensaver.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

int store_frames = 0;         // the store hold's frames left; 0 none
int browser_hold_frames = 0;  // the browser push's frames left; 0 none
int remembered_ir_index = 0;  // the active slot's sample when the browser was opened from the main screen
int last_preset_frames = 0;   // until the loaded preset is recorded as the last one
char last_preset_path[PATH_BYTES] = "";
bool fs_state_armed = false;
bool encoder_down = false;  // between an encoder push and its release

bool busy() {
    return recording.load(RELAXED) != 0 || audition.load(RELAXED) != 0;
}

int screen() {
    return screen_id.load(RELAXED);
}

SlotParams& active_params() {
    return preset_params.slot[active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A];
}

void thread_name(char (&name)[16]) {
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) snprintf(name, sizeof name, "?");
}

// A preset loaded from the panel or by MIDI is recorded as the last one a while later, unless another load
// or a delete came first.
void remember_for_record(const char* path) {
    snprintf(last_preset_path, sizeof last_preset_path, "%s", path);
    last_preset_frames = LAST_PRESET_FRAMES;
}

// The listed preset at index, as a ".prst" path, loaded into the patch. 1 loaded.
int load_listed(int index) {
    if (index < 0 || index >= num_presets.load(RELAXED)) return 0;
    char path[PATH_BYTES];
    snprintf(path, sizeof path, "%s", preset_names[index]);
    char* dot = strrchr(path, '.');
    if (dot && static_cast<size_t>(dot - path) + 6 <= sizeof path) strcpy(dot + 1, "prst");
    int missing = 0;
    if (load_new_preset(path, &missing) != 1) return 0;
    debug_log(LOG_INFO, "got preset data: %s", path);
    if (missing != 0) show_message("missing file.");
    remember_for_record(path);
    return 1;
}

// The hold saves on the naming screen; elsewhere it opens the editor for a new preset, which takes the
// held recording along when there is one.
void store_hold_expired() {
    if (screen() == SCREEN_NAMING) {
        naming_hold_save();
        return;
    }
    if (recording.load(RELAXED) != 0) return;
    naming_open(recording_pending.load(RELAXED) != 0 ? Preset_With_Recording : New_Preset, false);
}

void store_released() {
    if (store_frames <= 0) return;
    // Released before the hold completed: name and save a held recording, if there is one.
    store_frames = 0;
    if (recording_pending.load(RELAXED) != 0)
        naming_open(Name_Recording, false);
    else
        status_show("NO REC TO SAVE");
}

}  // namespace

void encoder_pressed(bool shift_held) {
    const int s = screen();
    encoder_down = true;
    if (shift_held) {
        if (s == SCREEN_PRESET_BROWSER) {
            if (!browser_presets) active_params().ir_index.store(remembered_ir_index, RELAXED);
            screen_change(SCREEN_MAIN);
        } else if (s == SCREEN_MAIN) {
            screen_change(SCREEN_MENU);
            menu_reset();
        } else if (s != SCREEN_EQ_A && s != SCREEN_EQ_B && s != SCREEN_NAMING) {
            screen_change(SCREEN_MAIN);
            saver_activity();
        }
        return;
    }
    switch (s) {
        case SCREEN_MAIN:
            if (busy()) {
                mcu_send_flash(3);
                break;
            }
            slot_swap_request.store(1, std::memory_order_release);
            {
                char text[16];
                snprintf(text, sizeof text, "CONVOLVER %c", other_slot.load(RELAXED) == SLOT_B ? 'B' : 'A');
                status_show(text);
            }
            break;
        case SCREEN_PRESET_BROWSER:
            if (browser_hold_frames == 0) browser_hold_frames = BROWSER_HOLD_FRAMES;
            show_len_text();
            break;
        case SCREEN_FW_UPDATE:
            firmware_updater_select();
            break;
        case SCREEN_MENU:
        case SCREEN_GLOBAL_SETTINGS:
        case SCREEN_PRESET_SETTINGS:
            menu_push();
            break;
        case SCREEN_NAMING:
            store_frames = STORE_HOLD_FRAMES;
            break;
        case SCREEN_MIDI_MONITOR:
            screen_change(SCREEN_GLOBAL_SETTINGS);
            break;
        default:
            break;
    }
}

void encoder_released(bool shift_held) {
    encoder_down = false;
    const int s = screen();
    if (s == SCREEN_PRESET_BROWSER && browser_hold_frames > 0) {
        if (browser_presets) load_new_patch();
        screen_change(SCREEN_MAIN);
        browser_hold_frames = 0;
        browser_tab_markers(false);
    } else if (s == SCREEN_EQ_A || s == SCREEN_EQ_B) {
        eq_release(shift_held);
    } else if (s == SCREEN_NAMING) {
        if (naming_release(shift_held)) status_show("SAVE CANCELLED");
    }
    store_frames = 0;
}

void encoder_turn(int steps) {
    saver_activity();
    if (recording.load(RELAXED) != 0) return;
    switch (screen()) {
        case SCREEN_MAIN:
            remembered_ir_index = active_params().ir_index.load(RELAXED);
            screen_change(SCREEN_PRESET_BROWSER);
            break;
        case SCREEN_PRESET_BROWSER:
            idle_frames.store(0, RELAXED);
            // A new selection starts its name from the beginning.
            gfx_scroll_reset();
            if (panel_shift.load(RELAXED) != 0)
                select_ir_folder(steps > 0 ? 1 : -1);
            else
                select_ir_step(steps);
            break;
        case SCREEN_MENU:
        case SCREEN_GLOBAL_SETTINGS:
        case SCREEN_PRESET_SETTINGS:
            menu_turn(steps);
            break;
        case SCREEN_EQ_A:
        case SCREEN_EQ_B:
            eq_turn(steps);
            break;
        case SCREEN_NAMING:
            // A turn while the push is down would change a letter the hold is about to save.
            if (!encoder_down) naming_turn(steps);
            break;
        default:
            break;
    }
}

int load_new_patch() {
    char name[16];
    thread_name(name);
    debug_log(LOG_INFO, "load_new_patch, in thread %s", name);
    if (num_presets.load(RELAXED) == 0) return 0;
    if (recording.load(RELAXED) != 0) {
        debug_log(LOG_WARN, "load_new_patch: recording, preset not loaded");
        status_show("BUSY RECORDING");
        return 0;
    }
    return load_listed(preset_index);
}

void load_preset_from_midi(int channel, int base, int data) {
    const int midi_chan = system_settings.midi_chan.load(RELAXED);
    if (num_presets.load(RELAXED) == 0 || (midi_chan > 0 && channel + 1 != midi_chan)) return;
    char name[16];
    thread_name(name);
    debug_log(LOG_INFO, "load_preset_from_midi rcvch: %i, value: %i, offset: %i, in thread %s", channel, data,
              base, name);
    // A following controller or note value may set the footswitch states, whatever the load does.
    fs_state_armed = true;
    const int code = base + data;
    const int count = num_presets.load(RELAXED);
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
        if (preset_midis[i] == code) found = i;
    if (found < 0) return;
    saver_activity();
    // A load now would rebuild the slot being recorded into: the take comes first.
    if (recording.load(RELAXED) != 0) {
        debug_log(LOG_WARN, "load_preset_from_midi: recording, preset [%s] not loaded", preset_names[found]);
        status_show("BUSY RECORDING");
        return;
    }
    select_preset(found);
    load_listed(found);
}

void load_fs_state_from_midi(int channel, int value) {
    if (!fs_state_armed) return;
    fs_state_armed = false;
    const int midi_chan = system_settings.midi_chan.load(RELAXED);
    if (num_presets.load(RELAXED) == 0 || value <= 123 || (midi_chan > 0 && channel + 1 != midi_chan)) return;
    debug_log(LOG_INFO, "load_fs_state_from_midi rcvch: %i, value: %i", channel, value);
    // The bypass flags and their LEDs are the panel thread's.
    PanelRequest a{PANEL_SET_BYPASS, SLOT_A, value == 125 || value == 127 ? 1 : 0};
    PanelRequest b{PANEL_SET_BYPASS, SLOT_B, value == 126 || value == 127 ? 1 : 0};
    panel_request_post(a);
    panel_request_post(b);
}

void run_ui_action(const Action& a) {
    switch (a.kind) {
        case ACTION_SET_HPF:
            if (a.slot == SLOT_A || a.slot == SLOT_B)
                preset_params.eq[a.slot].band[0].freq_knob.store(a.value, RELAXED);
            break;
        case ACTION_EQ_CONTROL:
            eq_control(a.index, a.value);
            break;
        case ACTION_ENCODER_TURN:
            encoder_turn(a.arg);
            break;
        case ACTION_ENCODER_PUSH:
            encoder_pressed(a.arg != 0);
            break;
        case ACTION_ENCODER_RELEASE:
            encoder_released(a.arg != 0);
            break;
        case ACTION_STORE_PRESS:
            store_frames = STORE_HOLD_FRAMES;
            break;
        case ACTION_STORE_RELEASE:
            store_released();
            break;
        case ACTION_MIDI_PRESET:
            load_preset_from_midi(a.index, a.arg, a.slot);
            break;
        case ACTION_MIDI_FS_STATE:
            load_fs_state_from_midi(a.index, a.arg);
            break;
        default:
            debug_log(LOG_WARN, "unknown action [%d]", static_cast<int>(a.kind));
            break;
    }
}

void actions_frame() {
    if (store_frames > 0 && --store_frames == 0) store_hold_expired();
    if (browser_hold_frames > 0) {
        // Late in the hold the other tab's name is marked: keep holding and the browser switches to it.
        if (browser_hold_frames < BROWSER_MARKER_FRAMES) browser_tab_markers(true);
        if (--browser_hold_frames == 0) {
            browser_tab_markers(false);
            browser_toggle_tab();
            debug_log(LOG_INFO, "browser tab: %s", browser_presets ? "presets" : "samples");
        }
    }
    if (last_preset_frames > 0 && --last_preset_frames == 0 && preset_loaded &&
        strcmp(active_preset_path(), last_preset_path) == 0)
        store_last_loaded_preset(last_preset_path);
}

void actions_reset() {
    store_frames = browser_hold_frames = last_preset_frames = 0;
    remembered_ir_index = 0;
    last_preset_path[0] = '\0';
    fs_state_armed = false;
    encoder_down = false;
    browser_reset();
}
