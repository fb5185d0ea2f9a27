// The unit's one wiring. Modules below publish what happened (flags, counters) and post work to queues;
// the threads that own the reacting state take it up at their own tick. What one module needs of another
// above it is handed down here, once, before the threads start: the IR list to the slots, the panel's
// handlers to the panel link.
#include "runtime/startup.h"

#include "audio/arecord.h"
#include "convolution/conv_system.h"
#include "display/font.h"
#include "display/gfx.h"
#include "display/lcd_panel.h"
#include "display/text.h"
#include "dsp/analyser.h"
#include "dsp/fft_wisdom.h"
#include "log/log.h"
#include "midi/midi_parser.h"
#include "midi/usb_midi.h"
#include "model/patch.h"
#include "model/settings.h"
#include "panel/buttons.h"
#include "panel/controls.h"
#include "panel/mcu_link.h"
#include "platform/codec_mixer.h"
#include "platform/watchdog.h"
#include "runtime/main_loop.h"
#include "runtime/signals.h"
#include "runtime/terminal.h"
#include "runtime/threads.h"
#include "storage/file_lists.h"
#include "storage/firmware_updater.h"
#include "storage/notice_pipes.h"
#include "storage/settings_files.h"
#include "ui/main_screen.h"

namespace {

pthread_t rec_pthread;
pthread_t compute_pthread[2];
pthread_t mcu_pthread;

// What the panel link decodes goes here, on the panel thread.
constexpr McuHandlers PANEL_HANDLERS = {
    button_changed, pot_changed, encoder_turned, trs_midi_byte, panel_tick, controls_tick,
};

// The slots find their files in the IR list.
constexpr IrCatalog IR_LIST = {ir_list_count, ir_list_path};

}  // namespace

void liborvo_create() {
    debug_log_create();
    debug_log(LOG_INFO, "entering liborvo_create()");
    // The device pipe is the main thread's: a notice there reopens the USB MIDI ports.
    init_hidchange_pipe();
    alsamidi_open();
}

void liborvo_start_threads() {
    debug_log(LOG_INFO, "liborvo_start_threads()");
    debug_log(LOG_INFO, "policy [%d], min prio [%d] max prio [%d]", SCHED_FIFO,
              sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    set_main_thread_fifo();
    audio_control.quit.store(0, std::memory_order_relaxed);
    audio_control.resync.store(0, std::memory_order_relaxed);
    audio_control.period_poll = usb_midi_poll;
    rec_pthread =
        start_thread(pcm_read, &audio_control, "ORVO audio", AUDIO_PRIORITY,
                     "pthread_create(rec_pthread) failed [%d]", "pthread_setschedprio rec failed [%d] [%s]");
    ConvSystem* systems[2] = {&conv_system_a, &conv_system_b};
    const char* names[2] = {"ORVO compute1", "ORVO compute2"};
    for (int i = 0; i < 2; ++i)
        compute_pthread[i] = start_thread(compute_thread, systems[i], names[i], 0,
                                          "pthread_create(compute_pthread) failed [%d]", "");
    mcu_pthread =
        start_thread(mcu_thread, nullptr, "ORVO MCU", MCU_PRIORITY, "pthread_create(mcu_pthread) failed [%d]",
                     "pthread_setschedprio compute failed [%d] [%s]");
    set_main_thread_fifo();
    debug_log(LOG_INFO, "liborvo_start_threads() done..");
}

void stop_threads() {
    audio_control.quit.store(1, std::memory_order_relaxed);
    debug_log(LOG_INFO, "cancelling mcu thread..");
    mcu_thread_cancel();
    debug_log(LOG_INFO, "cancelling compute threads..");
    compute_thread_cancel(&conv_system_a);
    compute_thread_cancel(&conv_system_b);
    debug_log(LOG_INFO, "joining mcu thread..");
    pthread_join(mcu_pthread, nullptr);
    debug_log(LOG_INFO, "joining rec thread..");
    pthread_join(rec_pthread, nullptr);
    debug_log(LOG_INFO, "joining compute threads..");
    pthread_join(compute_pthread[0], nullptr);
    pthread_join(compute_pthread[1], nullptr);
}

int orvo_main() {
    install_signal_handlers();
    // The cached state starts at 1, so this does not touch the mixer.
    set_line_bypass(1);
    liborvo_create();
    // Start-up goes on without a panel: the unit still passes audio.
    mcu_open();
    mcu_reset_indicators();
    mcu_set_handlers(&PANEL_HANDLERS);
    conv_system_set_catalog(IR_LIST);
    init_mediachange_pipe();
    // FFTW's plans from the last start, or av_tx until they are measured in the background: the first
    // responses never wait for measuring.
    fft_wisdom_start(FFT_WISDOM_FILE);
    // The chain feeds the analyser only once it has its transform, made here outside the audio thread.
    analyser_init(analyser);
    // The lists, the settings and the last preset come before the threads: the slots' first builds are then
    // of the preset's own files, so the last sound comes back at once. A preset on a stick that is not
    // mounted yet is loaded by the first media scan instead.
    load_new_system_settings();
    rebuild_lists();
    load_last_preset();
    liborvo_start_threads();
    display_init();
    gfx_set_font(FONT_8X8);
    main_screen_render(active_slot.load(std::memory_order_relaxed));
    stdin_raw_mode_begin();
    // The service manager counts the unit as started from here (on the board; nothing on a host).
    watchdog_ready();

    main_loop();

    stop_threads();
    // Stops every convolver of both slots (their layer threads too) before anything is torn down.
    conv_system_reset(&conv_system_a);
    conv_system_reset(&conv_system_b);
    fft_wisdom_stop();
    stdin_raw_mode_end();
    // The panel is left black, except after a firmware install: it asks for the reset until the new
    // software starts.
    if (!firmware_installed()) {
        gfx_clear();
        display_flush();
    }
    display_close();
    debug_log_drain();
    return 0;
}
