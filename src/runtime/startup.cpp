// Start-up and shutdown of the resident application, in the order the unit depends on.
#include "runtime/startup.h"

#include "dsp/analyser.h"
#include "audio/arecord.h"
#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "display/font.h"
#include "display/gfx.h"
#include "display/lcd_panel.h"
#include "display/text.h"
#include "log/log.h"
#include "panel/controls.h"
#include "panel/mcu_link.h"
#include "runtime/main_loop.h"
#include "runtime/signals.h"
#include "runtime/terminal.h"
#include "runtime/threads.h"
#include "storage/file_lists.h"
#include "storage/notice_pipes.h"
#include "ui/main_screen.h"
#include "ui/message_box.h"
#include "ui/screens.h"
#include "ui/screensaver.h"

pthread_mutex_t preset_names_mutex;

void liborvo_create() {
    debug_log_create();
    debug_log(LOG_INFO, "entering liborvo_create()");
    int err = pthread_mutex_init(&preset_names_mutex, nullptr);
    if (err != 0) debug_log(LOG_FATAL, "failed to initialize preset_names_mutex, error code [%d]", err);
}

int orvo_main() {
    install_signal_handlers();
    // The cached state starts at 1, so this does not touch the mixer.
    set_line_bypass(1);
    liborvo_create();
    // Start-up goes on without a panel: the unit still passes audio.
    mcu_open();
    mcu_reset_indicators();
    init_mediachange_pipe();
    // The controls and the screens meet here, before the panel thread starts moving pots. The recorder and
    // the EQ editor join when they exist.
    controls_link({[] { return screen_id.load(std::memory_order_relaxed); }, nullptr, saver_activity, nullptr,
                   nullptr});
    conv_system_on_load_failure = [] { show_message("IR NOT FOUND!"); };
    signal_chain_on_slot_swap = [](SlotParams& active) { set_pickup_targets(active); };
    main_screen_set_pickup_source([](float* position) {
        PotActivity activity = pot_activity();
        if (activity.marker) *position = static_cast<float>(activity.marker_position);
        return activity.marker;
    });
    // The chain feeds the analyser only once it has its transform, made here outside the audio thread.
    analyser_init(analyser);
    liborvo_start_threads();
    pthread_mutex_lock(&preset_names_mutex);
    get_filenames(false);
    build_preset_list();
    pthread_mutex_unlock(&preset_names_mutex);
    display_init();
    gfx_set_font(FONT_8X8);
    main_screen_render(active_slot.load(std::memory_order_relaxed));
    stdin_raw_mode_begin();

    main_loop();

    stop_threads();
    // Stops every convolver of both slots (their layer threads too) before anything is torn down.
    conv_system_reset(&conv_system_a);
    conv_system_reset(&conv_system_b);
    stdin_raw_mode_end();
    // The panel is left black.
    gfx_clear();
    display_flush();
    display_close();
    return 0;
}
