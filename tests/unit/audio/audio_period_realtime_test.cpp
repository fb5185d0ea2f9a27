// The audio thread's period never waits for another thread: while the main thread rebuilds the lists (and
// holds their lock for a second, as a slow rebuild would), the panel thread moves pots and sends panel
// commands, a USB MIDI device floods the audio thread with SysEx (a warning a byte) and program changes,
// a take is recorded and auditioned, and both slots play threaded convolvers, 2000 periods allocate nothing,
// take no mutex and write to no file descriptor.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/arecord.h"
#include "audio/recorder.h"
#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "log/log.h"
#include "midi/usb_midi.h"
#include "model/actions.h"
#include "model/mcu_commands.h"
#include "model/patch.h"
#include "model/recording.h"
#include "panel/controls.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "platform/sim/usb_midi.h"
#include "storage/file_lists.h"
#include "support/child_process.h"
#include "support/realtime_probe.h"
#include "support/wav_fixture.h"

namespace {

std::vector<float> decaying_noise(int frames, unsigned seed) {
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = seed;
    for (int i = 0; i < 2 * frames; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = 0.5f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23) *
               expf(-3.0f * static_cast<float>(i / 2) / static_cast<float>(frames));
    }
    return v;
}

int midi_selections = 0;  // program changes the USB parser posted
void count_selections(const Action& a) {
    midi_selections += a.kind == ACTION_MIDI_PRESET;
}

void build(ConvSystem& s) {
    for (int i = 0; i < 8 && !s.ir_ready.load(); ++i)
        compute_step(&s);
    ASSERT_EQ(s.ir_ready.load(), 1) << s.id;
}

TEST(AudioPeriod, NeverWaitsForAnotherThread) {
    const std::string root = make_temp_dir();
    ASSERT_EQ(sim_set_root(root), 0);
    for (int i = 0; i < 2; ++i) {
        const std::string path = "/media/internal/ir" + std::to_string(i) + ".wav";
        ASSERT_TRUE(
            write_wav(host_path(path), decaying_noise(48000, 7u + i), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    }
    get_filenames(false);
    ASSERT_EQ(num_ir_files.load(), 2);
    conv_system_set_catalog({ir_list_count, ir_list_path});
    for (int s = 0; s < 2; ++s) {
        preset_params.slot[s].ir_index.store(s);
        preset_params.slot[s].slew.store(0.01f);
    }
    bypass_a.store(0);
    bypass_b.store(0);
    xfade_eff.store(0.5f);
    signal_chain_reset();
    build(conv_system_a);
    build(conv_system_b);
    sim_usb_midi_plug(1);
    ASSERT_EQ(alsamidi_open(), -1);  // port 0 only

    std::atomic<bool> audio_done{false};
    std::atomic<int> periods{0};
    RealtimeCounts counts{};
    std::thread audio([&] {
        debug_log_realtime_thread(true);
        int32_t in[2 * PERIOD_FRAMES], out[2 * PERIOD_FRAMES];
        unsigned x = 1;
        auto period = [&] {
            for (int32_t& s : in) {
                x = x * 1664525u + 1013904223u;
                s = static_cast<int32_t>(x) >> 4;
            }
            usb_midi_poll();
            audio_period(in, out, PERIOD_FRAMES);
            periods.fetch_add(1);
            usleep(200);  // the other threads get their turns, as between the codec's periods
        };
        // Warm up: both responses rotate in and every layer worker has had a partition.
        for (int i = 0; i < 400; ++i)
            period();
        realtime_probe_watch_this_thread(true);
        realtime_probe_start();
        for (int i = 0; i < 2000; ++i) {
            if (i == 1000) slot_swap_request.store(1, std::memory_order_release);
            // A take recorded into the active slot, then heard through the audition.
            if (i == 1100 || i == 1500) toggle_recording();
            if (i == 1600 || i == 1800) toggle_audition(AUDITION_SOURCE);
            period();
        }
        counts = realtime_probe_stop();
        realtime_probe_watch_this_thread(false);
        audio_done.store(true);
    });
    std::thread panel([&] {
        for (int i = 0; !audio_done.load(); ++i) {
            pot_changed(i % 7, (i * 37) % 4096);  // pots, the high-pass among them, with their status texts
            mcu_send_led(LED_SLOT_A, static_cast<uint8_t>(i & 1));
            controls_tick();
            // SysEx bytes warn one by one; a program change between them posts a preset load.
            const uint8_t midi[] = {
                0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xF7, 0xC0, static_cast<uint8_t>(i & 0x7F)};
            sim_usb_midi_send(midi, sizeof midi);
            usleep(1000);
        }
    });
    while (periods.load() < 500)
        usleep(1000);
    // The main thread: a slow rebuild holds the lists' lock for a second, then rebuilds run on.
    pthread_mutex_lock(&preset_names_mutex);
    usleep(1000000);
    pthread_mutex_unlock(&preset_names_mutex);
    while (!audio_done.load()) {
        get_filenames(false);
        build_preset_list();
        actions_run(count_selections);
        usb_midi_service();
        McuCommand c;
        while (mcu_command_take(&c)) {
        }
    }
    audio.join();
    panel.join();
    actions_run(count_selections);
    debug_log_drain();

    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.mutex_locks, 0);
    EXPECT_EQ(counts.writes, 0);
    EXPECT_GE(slot_swaps.load(), 1u);
    EXPECT_EQ(last_take.frames.load(), 400 * PERIOD_FRAMES);
    EXPECT_EQ(audition.load(), 0);
    EXPECT_EQ(usb_midi_active.load(), 1) << "the ports were not handed over";
    EXPECT_GT(midi_selections, 100) << "the audio thread parsed too little of the USB MIDI bytes";
    alsamidi_close();
    sim_usb_midi_unplug();
    recorder_reset();
    conv_system_reset(&conv_system_a);
    conv_system_reset(&conv_system_b);
    controls_reset();
    for (int s = 0; s < 2; ++s)
        preset_params.slot[s].slew.store(0.2f);
    remove_tree(root);
}

}  // namespace
