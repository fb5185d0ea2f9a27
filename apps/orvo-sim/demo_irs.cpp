// Demo impulse responses: decaying filtered noise shaped into a small room, a hall, a plate, a reverse
// swell and a true-stereo hall. Deterministic, so every fresh sandbox sounds the same.
#include "orvo-sim/demo_irs.h"

#include <dirent.h>
#include <math.h>
#include <sndfile.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/settings.h"
#include "platform/files.h"
#include "storage/file_lists.h"
#include "storage/ini.h"
#include "storage/preset_keys.h"
#include "storage/settings_files.h"

namespace {

constexpr int RATE = 48000;

struct DemoIr {
    const char* name;
    int channels;
    float seconds;
    float rt60;        // seconds for the tail to fall 60 dB
    float brightness;  // one-pole low-pass coefficient: 1 keeps everything, small values darken
    bool reflections;  // a few discrete early reflections (a small room)
    bool reverse;      // rising instead of falling
};

const DemoIr DEMO_IRS[] = {
    {"demo_small_room.wav", 2, 0.6f, 0.45f, 0.35f, true, false},
    {"demo_hall.wav", 2, 3.5f, 2.8f, 0.25f, false, false},
    {"demo_plate.wav", 2, 2.2f, 1.8f, 0.8f, false, false},
    {"demo_reverse_swell.wav", 2, 1.5f, 1.2f, 0.3f, false, true},
    {"demo_true_stereo_hall.wav", 4, 2.5f, 2.0f, 0.3f, false, false},
};

struct Noise {
    unsigned state;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int>(state >> 8) - (1 << 23)) / (1 << 23);
    }
};

std::vector<float> render_ir(const DemoIr& d, unsigned seed) {
    const int frames = static_cast<int>(d.seconds * RATE);
    std::vector<float> out(static_cast<size_t>(frames) * d.channels);
    const float decay = -6.9078f / (d.rt60 * RATE);  // ln(0.001) per frame
    for (int c = 0; c < d.channels; ++c) {
        Noise noise{seed + 7919u * static_cast<unsigned>(c)};
        // Cross paths of a true-stereo file (left to right, right to left) are quieter than the direct ones.
        const float level = (d.channels == 4 && (c == 1 || c == 2)) ? 0.6f : 1.0f;
        float smooth = 0.0f;
        for (int i = 0; i < frames; ++i) {
            smooth += d.brightness * (noise.next() - smooth);
            const int t = d.reverse ? frames - 1 - i : i;
            float v = smooth * expf(decay * static_cast<float>(t)) * level;
            if (d.reverse && i > frames - 480)
                v *= static_cast<float>(frames - i) / 480.0f;  // no click at the end
            out[static_cast<size_t>(i) * d.channels + c] = v;
        }
        if (d.reflections) {
            for (int r = 1; r <= 6; ++r) {
                const int at = (r * 331 + c * 97) * RATE / 48000 * 3;
                if (at < frames)
                    out[static_cast<size_t>(at) * d.channels + c] += 0.9f / static_cast<float>(r);
            }
        }
    }
    return out;
}

bool has_sound_files(const char* unit_dir) {
    DIR* dir = fs_opendir(unit_dir);
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        const char* dot = strrchr(e->d_name, '.');
        if (dot && (!strcasecmp(dot, ".wav") || !strcasecmp(dot, ".aif") || !strcasecmp(dot, ".aiff") ||
                    !strcasecmp(dot, ".flac")))
            found = true;
    }
    closedir(dir);
    return found;
}

int write_ir(const std::string& unit_path, const std::vector<float>& data, int channels) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(host_path(unit_path).c_str(), SFM_WRITE, &info);
    if (!f) return -1;
    const sf_count_t frames = static_cast<sf_count_t>(data.size() / channels);
    const bool ok = sf_writef_float(f, data.data(), frames) == frames;
    return sf_close(f) == 0 && ok ? 0 : -1;
}

int listed_index(const char* name) {
    const std::string path = std::string("/media/internal/") + name;
    const int index = find_listed_path(path.c_str(), ir_files, num_ir_files.load());
    return index < 0 ? 0 : index;
}

// The demo's presets: a slot pair each, the crossfade between them, and a MIDI program to call them up by.
struct DemoPreset {
    const char* name;
    const char* ir_a;
    const char* ir_b;
    float xfade;
    int midi;  // 1 + program number
};

const DemoPreset DEMO_PRESETS[] = {
    {"demo_hall", "demo_hall.wav", "demo_plate.wav", 0.5f, 1},
    {"demo_room", "demo_small_room.wav", "demo_true_stereo_hall.wav", 0.5f, 2},
    {"demo_swell", "demo_reverse_swell.wav", "demo_hall.wav", 0.3f, 3},
};

bool has_presets(const char* unit_dir) {
    DIR* dir = fs_opendir(unit_dir);
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        const char* dot = strrchr(e->d_name, '.');
        if (dot && !strcasecmp(dot, ".prst")) found = true;
    }
    closedir(dir);
    return found;
}

bool exists(const char* unit_path) {
    struct stat st {};
    return fs_stat(unit_path, &st) == 0;
}

}  // namespace

int demo_irs_generate(const char* unit_dir) {
    if (has_sound_files(unit_dir)) return 0;
    int written = 0;
    unsigned seed = 12345u;
    for (const DemoIr& d : DEMO_IRS) {
        const std::string path = std::string(unit_dir) + "/" + d.name;
        if (write_ir(path, render_ir(d, seed), d.channels) != 0) {
            debug_log(LOG_WARN, "demo: cannot write %s", path.c_str());
            return -1;
        }
        seed += 1000u;
        ++written;
    }
    debug_log(LOG_INFO, "demo: wrote %d impulse responses of our own into %s", written, unit_dir);
    return written;
}

int demo_presets_generate(const char* unit_dir) {
    if (has_presets(unit_dir)) return 0;
    int written = 0;
    for (const DemoPreset& d : DEMO_PRESETS) {
        // Every key at the value a preset without it loads with, then the demo's own.
        preset_keys_load(IniFile{}, d.name);
        preset_params.dry.store(1.0f);
        preset_params.xfade.store(d.xfade);
        preset_params.midi.store(d.midi);
        preset_params.slot[SLOT_A].ir_index.store(listed_index(d.ir_a));
        preset_params.slot[SLOT_B].ir_index.store(listed_index(d.ir_b));
        IniFile doc;
        preset_keys_store(&doc);
        const std::string path = std::string(unit_dir) + "/" + d.name + ".prst";
        if (ini_write(path, doc) != 0) return -1;
        ++written;
    }
    // The unit starts on the first demo preset, as if it had been loaded before the last power-down.
    if (!exists(LAST_PRESET_FILE))
        store_last_loaded_preset((std::string(unit_dir) + "/" + DEMO_PRESETS[0].name + ".prst").c_str());
    if (!exists(SETTINGS_FILE)) {
        settings_reset();
        store_system_settings();
    }
    debug_log(LOG_INFO, "demo: wrote %d presets on the demo impulse responses into %s", written, unit_dir);
    return written;
}

void demo_footswitch_a() {
    // The panel thread owns the bypass flags and their LEDs; it takes these at its first tick.
    panel_request_post(PanelRequest{PANEL_SET_BYPASS, SLOT_A, 1});
    panel_request_post(PanelRequest{PANEL_SET_BYPASS, SLOT_B, 0});
    debug_log(LOG_INFO, "demo: slot A switched on, slot B bypassed, as after a press of footswitch A");
}
