// The main loop frame by frame on the host's stand-ins: the first media scan, pipe notices with and
// without a changed list, the saved-recording lookup, the flush rule, the dark screensaver, the browser's
// idle exit, the message box leaving the glass, and the service keys.
#include "runtime/main_loop.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convolution/conv_system.h"
#include "display/font.h"
#include "display/gfx.h"
#include "display/lcd_panel.h"
#include "display/text.h"
#include "model/actions.h"
#include "model/patch.h"
#include "model/settings.h"
#include "model/slot_view.h"
#include "platform/files.h"
#include "platform/sim/lcd_bus.h"
#include "platform/sim/lcd_controller.h"
#include "platform/sim/sandbox.h"
#include "runtime/service_keys.h"
#include "runtime/signals.h"
#include "storage/file_lists.h"
#include "storage/notice_pipes.h"
#include "support/child_process.h"
#include "ui/main_screen.h"
#include "ui/message_box.h"
#include "ui/screens.h"
#include "ui/screensaver.h"

namespace {

// Used for the setup stores made between frames on the thread that then runs the loop.
constexpr auto RELAXED = std::memory_order_relaxed;

// Reads the whole panel through lcd_controller_glass into a fresh buffer and returns one pixel, so
// it shows what reached the glass rather than what was drawn.
uint16_t glass_pixel(int x, int y) {
    std::vector<uint16_t> glass(LCD_GLASS_WIDTH * LCD_GLASS_HEIGHT);
    lcd_controller_glass(glass.data());
    return glass[y * LCD_GLASS_WIDTH + x];
}

// Returns every entry name, . and .. included, or an empty list if the directory cannot be opened.
std::vector<std::string> list_dir_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    return names;
}

class MainLoop : public ::testing::Test {
  protected:
    // The sandbox root is set before any file is made, so unit paths such as /media/internal land
    // inside the temporary tree. Stdout is captured from here on so that log() can collect what
    // the loop prints.
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        add_ir("/media/internal/hall.wav");
        ::testing::internal::CaptureStdout();
        sim_lcd_bus_power_on();
        display_init();
        gfx_set_font(FONT_8X8);
        // The list is built at the start, so later notices compare against a list that already
        // holds hall.wav.
        get_filenames(false);
        init_mediachange_pipe();
        settings_reset();
        saver_reset();
        main_screen_reset();
        // These atomics are globals shared by all tests, so values an earlier test left behind are
        // cleared here.
        for (SlotView& v : slot_views)
            v.wave_changed.store(0, RELAXED);
        screen_id.store(SCREEN_MAIN, RELAXED);
        media_rescan_request.store(0, RELAXED);
        select_saved_recording.store(0, RELAXED);
        quit_requested.store(0, RELAXED);
        output_clip.store(0, RELAXED);
        active_slot.store(SLOT_A, RELAXED);
        // Any message box still showing is drained, so each test starts with none.
        while (message_tick()) {
        }
    }
    void TearDown() override {
        display_close();
        sim_lcd_bus_power_on();
        const std::string out = log();
        // The captured output is printed only when the test failed, and then the capture opened by
        // SetUp or log() is ended.
        if (HasFailure()) fputs(out.c_str(), stderr);
        ::testing::internal::GetCapturedStdout();
        settings_reset();
        saver_reset();
        remove_tree(root);
    }
    // Each call appends what was printed since the last call and restarts the capture, so captured
    // holds all of a test's output until it is cleared.
    std::string log() {
        captured += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return captured;
    }
    static void add_ir(const char* unit_path) {
        FILE* f = fs_fopen(unit_path, "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // The pipe is opened non-blocking, so with no reader the open fails instead of hanging. The
    // write must deliver one whole notice of NOTICE_BYTES.
    static void send_notice(const char* notice) {
        const int fd = fs_open(MEDIACHANGE_PIPE, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, notice, NOTICE_BYTES), NOTICE_BYTES);
        close(fd);
    }
    // Runs frames until loop.frame reaches end; returns the frames at which a list poll ran.
    std::vector<int> run_until(int end) {
        std::vector<int> polls;
        while (loop.frame < end) {
            // A poll is detected by polls_done rising during a frame. The frame number is read
            // before the frame runs, so it names the frame that polled.
            const int before = loop.polls_done;
            const int frame = loop.frame;
            // Every frame must return true, meaning the loop keeps running.
            EXPECT_TRUE(main_loop_frame(&loop, NO_KEY));
            if (loop.polls_done != before) polls.push_back(frame);
        }
        return polls;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    std::string root;
    std::string captured;
    MainLoopState loop;
};

TEST_F(MainLoop, FirstScanAtFrame120PollsOnce99FramesLaterAndFlushesOnlyWhatChanged) {
    const uint64_t start = lcd_controller_frames();
    ASSERT_TRUE(main_loop_frame(&loop, NO_KEY));
    // Frames 1 to 9 let the screen settle. From then until frame 120 a still screen sends no panel
    // frames.
    EXPECT_TRUE(loop.flushed) << "the first frame draws in full";
    run_until(10);
    const uint64_t settled = lcd_controller_frames();
    run_until(120);
    EXPECT_EQ(lcd_controller_frames(), settled) << "a still screen sends nothing to the panel";
    EXPECT_FALSE(message_is_visible());
    // The frame at 120 starts the first scan: it shows a message, sets media_rescan_request to 2
    // and logs the trigger once.
    ASSERT_TRUE(main_loop_frame(&loop, NO_KEY));
    EXPECT_TRUE(message_is_visible());
    EXPECT_EQ(media_rescan_request.load(), 2);
    EXPECT_EQ(count(log(), "MEDIACHANGE TRIGGER"), 1);
    const uint64_t at_trigger = lcd_controller_frames();
    // The single poll runs at 219, 99 frames after the trigger. hall.wav is unchanged, so no
    // refresh is logged.
    EXPECT_EQ(run_until(600), std::vector<int>{219});
    EXPECT_EQ(count(log(), "FILE LIST REFRESH"), 0);
    // Every frame from 121 to 319 is flushed: the countdown to the poll, the 100 frames after it, and the
    // frame that ends it with a redraw.
    EXPECT_EQ(lcd_controller_frames() - at_trigger, 199u);
    EXPECT_GT(settled, start);
}

TEST_F(MainLoop, PipeNoticeWithoutChangePollsSevenTimesAHundredFramesApart) {
    // Starting at frame 200 skips the first-scan trigger at 120.
    loop.frame = 200;  // past the first scan
    run_until(210);
    send_notice("ADD0\n");
    const int notice_frame = loop.frame;
    // With no file added, a notice leads to seven polls and then stops.
    const std::vector<int> polls = run_until(notice_frame + 1000);
    ASSERT_EQ(polls.size(), 7u);
    // For example, a notice at frame 210 gives polls at 309, 409 and so on up to 909.
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(polls[k], notice_frame + 99 + 100 * k);
    const std::string out = log();
    EXPECT_EQ(count(out, "FILE LIST POLL"), 7);
    EXPECT_EQ(count(out, "FILE LIST REFRESH"), 0);
    EXPECT_FALSE(loop.poll_active);
}

TEST_F(MainLoop, ChangedListEndsTheRescanAndSelectsTheSavedRecording) {
    struct Case {
        const char* added;  // the file that appears before the notice
        const char* saved;  // nullptr: no recording was saved
        int expected_index;
    };
    // The list grows hall.wav, x1.wav, then rec000001.wav between them, then zz.wav at the end; a
    // recording missing from the list keeps the slot's sample.
    const Case cases[] = {{"/media/internal/x1.wav", nullptr, 0},
                          {"/media/internal/rec000001.wav", "/media/internal/rec000001.wav", 1},
                          {"/media/internal/zz.wav", "/media/usb/.usb0/gone.wav", 0}};
    // files is the list's expected length: 1 for hall.wav, plus one for each case.
    int files = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        preset_params.slot[SLOT_A].ir_index.store(0, RELAXED);
        // A fresh loop state drops any poll left from the previous case, and frame 200 skips the
        // first scan.
        loop = MainLoopState{};
        loop.frame = 200;
        if (c.saved) {
            // The path is written before the flag is stored with release, so a reader that sees
            // the flag also sees the path.
            snprintf(saved_recording_path, PATH_BYTES, "%s", c.saved);
            select_saved_recording.store(1, std::memory_order_release);
        }
        ++files;
        add_ir(c.added);
        send_notice("ADD0\n");
        // A changed list ends the rescan at its first poll, so only one poll runs in 400 frames.
        EXPECT_EQ(run_until(loop.frame + 400).size(), 1u);
        EXPECT_EQ(num_ir_files.load(), files);
        EXPECT_FALSE(loop.poll_active);
        EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), c.expected_index);
        // The select flag is cleared after each rescan whether the recording was found, missing or
        // never saved.
        EXPECT_EQ(select_saved_recording.load(), 0);
    }
    const std::string out = log();
    EXPECT_EQ(count(out, "FILE LIST REFRESH"), 3);
    EXPECT_EQ(count(out, "NEW SAMPLE [/media/usb/.usb0/gone.wav] NOT FOUND!"), 1);
}

TEST_F(MainLoop, DarkScreenDrawsNothingUntilAClipWakesIt) {
    // With saver set to 0, the 40 frames run from 200 are enough for the dark screen the assertion
    // checks.
    system_settings.saver.store(0, RELAXED);
    loop.frame = 200;
    run_until(240);
    ASSERT_TRUE(saver_is_dark());
    const uint64_t dark = lcd_controller_frames();
    // A status message pushed while the screen is dark draws nothing: the panel frame count stays
    // the same.
    status_push("WET 50%");
    run_until(260);
    EXPECT_EQ(lcd_controller_frames(), dark);
    // The clip flag is set for exactly one frame and then cleared.
    output_clip.store(1, RELAXED);
    main_loop_frame(&loop, NO_KEY);
    output_clip.store(0, RELAXED);
    EXPECT_EQ(saver_state(), SAVER_AWAKE) << "the clip woke the panel and this frame's tick lit it";
    // The frame after waking draws, so panel frames rise above the dark count.
    main_loop_frame(&loop, NO_KEY);
    EXPECT_GT(lcd_controller_frames(), dark);
}

TEST_F(MainLoop, IdleBrowserReturnsToTheMainScreenOnlyWithAutoExit) {
    for (int auto_exit : {1, 0}) {
        SCOPED_TRACE(auto_exit);
        system_settings.auto_exit.store(auto_exit, RELAXED);
        loop = MainLoopState{};
        loop.frame = 200;
        screen_change(SCREEN_PRESET_BROWSER);
        int frames = 0;
        // The 400-frame cap stops the loop when auto-exit is off, which gives 400. With it on, the
        // browser leaves after 243 frames.
        while (screen_id.load() == SCREEN_PRESET_BROWSER && frames < 400) {
            main_loop_frame(&loop, NO_KEY);
            ++frames;
        }
        // The browser's first frame draws it, which counts as activity; then more than 240 idle frames.
        EXPECT_EQ(frames, auto_exit ? 243 : 400);
    }
}

TEST_F(MainLoop, MessageBoxIsPaintedOverWhenItCloses) {
    loop.frame = 200;
    run_until(210);
    // The box stays for MESSAGE_FRAMES frames counted from frame 210.
    show_message("FILE DELETED.");
    run_until(210 + MESSAGE_FRAMES);
    EXPECT_TRUE(loop.flushed);
    // The pixel at (10, 50) lies under the box, which is white while it shows.
    EXPECT_EQ(glass_pixel(10, 50), COLOUR_WHITE);
    main_loop_frame(&loop, NO_KEY);
    EXPECT_TRUE(loop.flushed) << "the frame after the box's last one must reach the glass";
    // Once the box has gone, the next frame repaints beneath it and flushes, so the pixel is no
    // longer white.
    EXPECT_NE(glass_pixel(10, 50), COLOUR_WHITE);
    main_loop_frame(&loop, NO_KEY);
    // The frame after that has nothing new, so nothing is flushed.
    EXPECT_FALSE(loop.flushed);
}

TEST_F(MainLoop, ServiceKeysStepTheirValuesWithinRange) {
    // Each case stores a value, presses one key and checks where a single step lands. Each row
    // starts near an end of its range, so a step that would go past the end stops at it, e.g. '.'
    // from 0.99 lands on 1.0.
    SlotParams& slot = preset_params.slot[SLOT_A];
    struct Case {
        int key;
        std::atomic<float>* value;
        float before, after;
        const char* logged;
    };
    const Case cases[] = {
        {'(', &slot.predelay, 5.0f, 0.0f, "predelay [0.000000]"},
        {')', &slot.predelay, 195.0f, 200.0f, "predelay [200.000000]"},
        {',', &xfade_eff, 0.5f, 0.48f, "xfade [0.480000]"},
        {'.', &xfade_eff, 0.99f, 1.0f, "xfade [1.000000]"},
        {'1', &slot.hpf, 50.0f, 0.0f, "HPF [0.000000]"},
        {'2', &slot.hpf, 19950.0f, 20000.0f, "HPF [20000.000000]"},
        {'<', &preset_params.dry, 0.5f, 0.495f, "dry [0.495000]"},
        {']', &slot.width_sq, 3.99f, 4.0f, "width [4.000000]"},
        {'[', &slot.width_sq, 0.01f, 0.0f, "width [0.000000]"},
        {'a', &slot.attack, 0.995f, 1.0f, nullptr},
        {'R', &slot.release, 0.5f, 0.49f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.key));
        c.value->store(c.before, RELAXED);
        // A nonzero sample length lets envelope_view change with attack and release; it is set
        // back to 0 after each case.
        slot_views[SLOT_A].ir_seconds.store(1.0f, RELAXED);  // a sample of 1 s, for the envelope
        const EnvelopeView before = envelope_view(SLOT_A);
        log();
        run_service_key(c.key);
        EXPECT_NEAR(c.value->load(), c.after, 1e-6);
        const std::string out = log();
        // Keys with a logged text are checked by their message. attack and release have none, so
        // they are checked by the envelope instead.
        if (c.logged) {
            EXPECT_NE(out.find(c.logged), std::string::npos) << out;
        } else {
            EXPECT_FALSE(envelope_view(SLOT_A) == before) << "the envelope follows the new shaping";
        }
        slot_views[SLOT_A].ir_seconds.store(0.0f, RELAXED);
        // captured is cleared so the next case searches only its own output.
        captured.clear();
    }
    // Attack and release are stored back by hand once the cases are done.
    slot.release.store(1.0f, RELAXED);
    slot.attack.store(0.0f, RELAXED);
}

TEST_F(MainLoop, ToggleKeysUnknownKeysAndQuit) {
    const uint8_t injection = error_injection.load();
    // 'b' toggles error_injection: one press changes it and a second restores it.
    run_service_key('b');
    EXPECT_NE(error_injection.load(), injection);
    run_service_key('b');
    EXPECT_EQ(error_injection.load(), injection);
    const int mode = norm_mode.load();
    // Four presses of 'n' bring norm_mode back to its start value.
    for (int i = 0; i < 4; ++i)
        run_service_key('n');
    EXPECT_EQ(norm_mode.load(), mode);
    run_service_key('m');
    // 'm' asks for a rescan with the value 1, unlike the 2 set by the first scan.
    EXPECT_EQ(media_rescan_request.load(), 1);
    // '3' switches impulse data to the layer workers for whichever convolver builds next, and back.
    ConvSystem* active = conv_system_of(active_slot.load());
    run_service_key('3');
    for (const PartitionedConvolver& c : active->convolvers)
        EXPECT_EQ(static_cast<int>(c.threaded_impdata_on()), 1);
    run_service_key('3');
    for (const PartitionedConvolver& c : active->convolvers)
        EXPECT_EQ(static_cast<int>(c.threaded_impdata_on()), 0);
    captured.clear();
    log();
    // Key 0 is ignored silently, while every other unknown key, negative ones included, is logged
    // by its number.
    for (int key : {0, int{'z'}, -1, int{'Z'}, int{'e'}})
        run_service_key(key);
    const std::string out = log();
    EXPECT_EQ(out.find("keycode [0]"), std::string::npos);
    for (const char* text : {"keycode [122] not implemented", "keycode [-1] not implemented",
                             "keycode [90] not implemented", "keycode [101] not implemented"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    // The 'q' key ends the loop without the quitting message, while quit_requested ends it with
    // that message.
    EXPECT_FALSE(main_loop_frame(&loop, 'q'));
    EXPECT_EQ(log().find("main loop now quitting"), std::string::npos);
    quit_requested.store(1, RELAXED);
    EXPECT_FALSE(main_loop_frame(&loop, NO_KEY));
    quit_requested.store(0, RELAXED);
    EXPECT_NE(log().find("main loop now quitting.."), std::string::npos);
}

TEST_F(MainLoop, ScreenshotKeyWritesTheRawFrame) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The screenshot is written to the current directory, so the test moves into the temporary
    // root and back before looking for it.
    ASSERT_EQ(chdir(root.c_str()), 0);
    main_loop_frame(&loop, NO_KEY);
    run_service_key('S');
    ASSERT_EQ(chdir(cwd), 0);
    std::string found;
    for (const std::string& name : list_dir_names(root))
        if (name.rfind("screenshot_", 0) == 0) found = name;
    ASSERT_FALSE(found.empty());
    // Only the name's length is compared, because the name holds the time the shot was taken.
    EXPECT_EQ(found.size(), std::string("screenshot_25-01-31_12-00-00.data").size());
    const std::string bytes = read_file(root + "/" + found);
    // The file must hold exactly the first 32768 bytes of gfx_pixels, compared with memcmp.
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_EQ(memcmp(bytes.data(), gfx_pixels(), bytes.size()), 0);
}

}  // namespace
