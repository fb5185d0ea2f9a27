// Saving a take: the file holds exactly the recorded frames of the slot they were recorded into, a save
// right after the stop waits for the copy, and every way a save can fail leaves the take pending.
#include "storage/recordings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "convolution/conv_system.h"
#include "dsp/real_fft.h"
#include "model/patch.h"
#include "model/recording.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "storage/presets.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

// Frames per audio period; 750 periods are 48000 frames, one second at 48000 Hz.
constexpr int N = 64;

class Recordings : public ::testing::Test {
  protected:
    // The FFT backend is a process-wide choice, so the current one is saved here and put back in
    // TearDown.
    void SetUp() override {
        saved_backend = real_fft_preferred_backend();
        real_fft_prefer_backend(&REAL_FFT_AVTX);
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        fs_mkdir("/media", 0755);
        fs_mkdir("/media/internal", 0755);
        // The slots' convolution systems find IRs through the file lists.
        conv_system_set_catalog({ir_list_count, ir_list_path});
        clear();
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        const std::string log = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) fputs(log.c_str(), stderr);
        clear();
        real_fft_prefer_backend(saved_backend);
        remove_tree(root);
    }
    // Used before each table case as well, so no take, slot or rescan request carries over between
    // cases.
    static void clear() {
        recorder_reset();
        conv_system_reset(&conv_system_a);
        conv_system_reset(&conv_system_b);
        active_slot.store(SLOT_A);
        media_rescan_request.store(0);
    }
    std::string log() {
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return out;
    }
    // Records `periods` periods of a signal that differs in every frame and channel; returns it interleaved.
    std::vector<float> record(int periods, float scale) {
        std::vector<float> take;
        // The loop runs one pass more than `periods`: that last period is fed after the stop and
        // left out of the returned take, so the take has exactly periods * N frames and a period
        // recorded after the stop would show.
        toggle_recording();
        for (int p = 0; p <= periods; ++p) {
            if (p == periods) toggle_recording();
            float l[N], r[N];
            for (int i = 0; i < N; ++i) {
                l[i] = scale * static_cast<float>((p * N + i) % 977) / 977.0f;
                // The right channel is -0.5 times the left, so swapped or mixed channels would not
                // match the returned take.
                r[i] = -0.5f * l[i];
            }
            recorder_period(l, r, N);
            if (p == periods) break;
            for (int i = 0; i < N; ++i) {
                take.push_back(l[i]);
                take.push_back(r[i]);
            }
        }
        return take;
    }
    static void copy_take(ConvSystem& s) {
        // Does the slot's compute work on the calling thread, at most four steps, until the take
        // is no longer pending.
        for (int i = 0; i < 4 && s.take_pending.load(); ++i)
            compute_step(&s);
    }
    static bool exists(const std::string& unit_path) {
        struct stat st {};
        return fs_stat(unit_path.c_str(), &st) == 0;
    }
    std::string root;
    const RealFftBackend* saved_backend = nullptr;
};

TEST_F(Recordings, ASaveRightAfterTheStopWaitsForTheCopyAndWritesTheTakeExactly) {
    fs_mkdir("/media/usb", 0755);
    fs_mkdir(MEDIA_USB0, 0755);
    const std::vector<float> take = record(750, 0.8f);
    ASSERT_EQ(recording_pending.load(), 1);
    // The slot's compute thread is slow to come round this time.
    std::thread compute([] {
        usleep(100000);
        copy_take(conv_system_a);
    });
    EXPECT_EQ(save_recording(), 0);
    compute.join();
    // The first take on a stick is named rec000000.wav.
    const std::string path = std::string(MEDIA_USB0) + "/rec000000.wav";
    std::vector<float> saved;
    int channels = 0, rate = 0;
    ASSERT_TRUE(read_wav(host_path(path), &saved, &channels, &rate));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(saved, take);
    // No ".part" file may remain after the save.
    EXPECT_FALSE(exists(path + ".part"));
    EXPECT_EQ(recording_pending.load(), 0);
    EXPECT_EQ(select_saved_recording.load(), 1);
    EXPECT_STREQ(saved_recording_path, path.c_str());
    EXPECT_EQ(media_rescan_request.load(), 1);
}

TEST_F(Recordings, ASaveAfterASlotSwapWritesTheTakeNotTheOtherSlot) {
    fs_mkdir("/media/usb", 0755);
    fs_mkdir(MEDIA_USB1, 0755);
    const std::vector<float> take = record(100, 0.5f);
    copy_take(conv_system_a);
    active_slot.store(SLOT_B);  // the player moved on to slot B
    // Slot B's take buffer is filled with 0.25, so a save that took the active slot's buffer would
    // write 0.25s instead of the take.
    for (int i = 0; i < 2 * 48000; ++i)
        conv_system_b.take_buffer[i] = 0.25f;
    ASSERT_EQ(save_recording(), 0);
    std::vector<float> saved;
    ASSERT_TRUE(read_wav(host_path(std::string(MEDIA_USB1) + "/rec000000.wav"), &saved, nullptr, nullptr));
    EXPECT_EQ(saved, take);
    // The saved slot is the one the take was recorded into, not the active one.
    EXPECT_EQ(saved_recording_slot.load(), SLOT_A);
}

// Each failure leaves the take pending, nothing half-written behind, and says why.
TEST_F(Recordings, AFailedSaveLeavesTheTakePending) {
    struct Case {
        const char* name;
        bool stick;
        bool recorded;
        bool copied;
        // Set, the case calls save_recording_as with this path; otherwise it calls save_recording.
        const char* path;  // save_recording_as, or nullptr for save_recording
        const char* said;
    } cases[] = {
        {"no stick", false, true, true, nullptr, "NO STORAGE AVAILABLE!"},
        {"nothing recorded", true, false, false, nullptr, "nothing was recorded"},
        {"a folder that is not there", true, true, true, "/media/usb/.usb0/gone/take.wav", "SAVE FAILED!"},
        {"the take never copied", true, true, false, nullptr, "the take was not copied in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Each case starts without a stick and makes one only if it asks for it.
        remove_tree(host_path("/media/usb"));
        if (c.stick) {
            fs_mkdir("/media/usb", 0755);
            fs_mkdir(MEDIA_USB0, 0755);
        }
        if (c.recorded) record(10, 0.5f);
        // Left out in "the take never copied", so no compute step runs and the save gives up
        // waiting for the copy.
        if (c.copied) copy_take(conv_system_a);
        log();
        const int result = c.path ? save_recording_as(c.path) : save_recording();
        const std::string said = log();
        EXPECT_NE(result, 0);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // A case that recorded keeps its take pending; a case with nothing recorded has nothing
        // pending.
        EXPECT_EQ(recording_pending.load(), c.recorded ? 1 : 0);
        EXPECT_EQ(select_saved_recording.load(), 0);
        EXPECT_FALSE(exists("/media/usb/.usb0/rec000000.wav"));
        EXPECT_FALSE(exists("/media/usb/.usb0/rec000000.wav.part"));
    }
}

// A new preset named with a take held: the take goes on the stick as the name plus its slot's letter and
// becomes that slot's sample, so the preset names it. Without a stick the preset is still stored, on
// internal storage, and the take stays pending.
TEST_F(Recordings, APresetNamedWithATakeSavesTheTakeAsItsSample) {
    struct Case {
        bool stick;
        const char* preset;
        const char* sample;  // nullptr: none saved
    } cases[] = {
        {true, "/media/usb/.usb0/take.prst", "/media/usb/.usb0/take_B.wav"},
        {false, "/media/internal/take.prst", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        clear();
        remove_tree(host_path("/media/usb"));
        if (c.stick) {
            fs_mkdir("/media/usb", 0755);
            fs_mkdir(MEDIA_USB0, 0755);
        }
        // Slot B is active while recording, so the take goes to slot B and its file ends in "_B".
        active_slot.store(SLOT_B);
        const std::vector<float> take = record(20, 0.5f);
        copy_take(conv_system_b);
        NamingRequest request;
        request.mode = Preset_With_Recording;
        // The letters spell "TAKE", which the saved preset stores as "take".
        for (int i = 0; i < 4; ++i)
            request.letters[i] = static_cast<int>(strchr(NAMING_ALPHABET, "TAKE"[i]) - NAMING_ALPHABET);
        ASSERT_EQ(rename_save(&request), RENAME_STORED);
        EXPECT_TRUE(exists(c.preset));
        const std::string preset = read_file(host_path(c.preset));
        if (c.sample) {
            std::vector<float> saved;
            ASSERT_TRUE(read_wav(host_path(c.sample), &saved, nullptr, nullptr));
            EXPECT_EQ(saved, take);
            EXPECT_EQ(recording_pending.load(), 0);
            const int index = preset_params.slot[SLOT_B].ir_index.load();
            // The index must be inside the rebuilt IR list before ir_files is read at it.
            ASSERT_LT(index, num_ir_files.load());
            EXPECT_STREQ(ir_files[index], c.sample);
            EXPECT_NE(preset.find(std::string("sample=") + c.sample), std::string::npos) << preset;
        } else {
            EXPECT_EQ(recording_pending.load(), 1);
        }
    }
    // Lists, slot B's IR and the active preset are globals, so they are put back for the next
    // test.
    remove_tree(host_path("/media/usb"));
    rebuild_lists();
    preset_params.slot[SLOT_B].ir_index.store(0);
    preset_loaded = false;
    set_active_preset("");
}

}  // namespace
