// The virtual codec's mixer as an ALSA control plugin (ctl_type orvo_mixer): one boolean switch, "Output
// Mixer Line Bypass", whose opens and writes are appended to a state file for tests to read.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

namespace virtual_codec {

namespace {

// The control name makes the simple mixer element "Output Mixer Line Bypass" with a playback switch.
constexpr const char* SWITCH_NAME = "Output Mixer Line Bypass Switch";

// Like the codec's register, the switch keeps its value from one mixer open to the next. A new
// configuration instance is a freshly booted board: bypass on, as the unit's own cache assumes.
std::atomic<long> bypass_switch{1};
// Guards current_instance, the instance name of the most recently opened mixer; opens on other
// threads compare and update it together.
std::mutex instance_lock;
std::string current_instance;

// One per opened control handle. It holds the ext struct that ALSA sees and the settings read at
// open, and on_close deletes it.
struct CodecMixer {
    snd_ctl_ext_t ext{};
    std::string state_path;  // empty: nothing recorded
    std::string instance;
    // Cleared by no_bypass_element. The mixer then lists no element, so set_line_bypass finds no
    // switch.
    bool has_switch = true;
};

CodecMixer* mixer_of(snd_ctl_ext_t* ext) {
    return static_cast<CodecMixer*>(ext->private_data);
}

// The file is opened and closed for each line, so a line is on disk as soon as it is recorded. A
// file that cannot be opened is skipped without an error.
void record(const CodecMixer* m, const std::string& line) {
    if (m->state_path.empty()) return;
    FILE* f = fopen(m->state_path.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

void on_close(snd_ctl_ext_t* ext) {
    delete mixer_of(ext);
}

int on_elem_count(snd_ctl_ext_t* ext) {
    return mixer_of(ext)->has_switch ? 1 : 0;
}

// With at most one element, the offset is not needed.
int on_elem_list(snd_ctl_ext_t*, unsigned int, snd_ctl_elem_id_t* id) {
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, SWITCH_NAME);
    return 0;
}

// The single element has key 0; any other name or index, or a mixer without the switch, gives not
// found.
snd_ctl_ext_key_t on_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    const bool match = mixer_of(ext)->has_switch && snd_ctl_elem_id_get_index(id) == 0 &&
                       strcmp(snd_ctl_elem_id_get_name(id), SWITCH_NAME) == 0;
    return match ? 0 : SND_CTL_EXT_KEY_NOT_FOUND;
}

int on_get_attribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                     unsigned int* count) {
    // Key 0 is the only key on_find_elem ever returns.
    if (key != 0) return -EINVAL;
    *type = SND_CTL_ELEM_TYPE_BOOLEAN;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 1;
    return 0;
}

int on_read_integer(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value) {
    if (key != 0) return -EINVAL;
    *value = bypass_switch.load();
    return 0;
}

int on_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    if (key != 0) return -EINVAL;
    // Any non-zero value counts as on.
    const long on = value[0] ? 1 : 0;
    const bool changed = bypass_switch.exchange(on) != on;
    // Every write is recorded, changed or not. The return value tells ALSA whether the value
    // changed (1) or stayed the same (0).
    record(mixer_of(ext), "bypass " + std::to_string(on));
    return changed ? 1 : 0;
}

// Built once, filling only the callbacks one boolean switch needs; the rest stay null.
const snd_ctl_ext_callback_t CALLBACKS = [] {
    snd_ctl_ext_callback_t c{};
    c.close = on_close;
    c.elem_count = on_elem_count;
    c.elem_list = on_elem_list;
    c.find_elem = on_find_elem;
    c.get_attribute = on_get_attribute;
    c.read_integer = on_read_integer;
    c.write_integer = on_write_integer;
    return c;
}();

int read_config(snd_config_t* conf, CodecMixer* m) {
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0) continue;
        const std::string key = id;
        // Fields that ALSA's own configuration may carry are skipped.
        if (key == "comment" || key == "type" || key == "hint") continue;
        if (key == "state" || key == "instance") {
            const char* text = nullptr;
            if (snd_config_get_string(node, &text) < 0) {
                SNDERR("%s must be a string", id);
                return -EINVAL;
            }
            (key == "state" ? m->state_path : m->instance) = text;
        } else if (key == "no_bypass_element") {
            int on = snd_config_get_bool(node);
            if (on < 0) return on;
            // A true no_bypass_element gives a mixer without the switch.
            m->has_switch = on == 0;
        } else {
            SNDERR("unknown field %s", id);
            return -EINVAL;
        }
    }
    return 0;
}

int open_ctl(snd_ctl_t** handlep, const char* name, snd_config_t* conf, int mode) {
    auto* m = new (std::nothrow) CodecMixer;
    if (!m) return -ENOMEM;
    int err = read_config(conf, m);
    // The ext struct was never created, so m is freed here and ALSA gets the error.
    if (err < 0) {
        delete m;
        return err;
    }
    m->ext.version = SND_CTL_EXT_VERSION;
    m->ext.card_idx = 0;
    snprintf(m->ext.id, sizeof m->ext.id, "OrvoCodec");
    snprintf(m->ext.driver, sizeof m->ext.driver, "orvo_mixer");
    snprintf(m->ext.name, sizeof m->ext.name, "Orvo virtual codec");
    snprintf(m->ext.longname, sizeof m->ext.longname, "Orvo virtual codec mixer");
    snprintf(m->ext.mixername, sizeof m->ext.mixername, "Orvo virtual codec");
    m->ext.poll_fd = -1;
    m->ext.callback = &CALLBACKS;
    m->ext.private_data = m;
    // Creation failed, so on_close will never run for m; it is freed here.
    if ((err = snd_ctl_ext_create(&m->ext, name, mode)) < 0) {
        delete m;
        return err;
    }
    {
        std::lock_guard<std::mutex> guard(instance_lock);
        // An open with a different instance name stands for a freshly booted board, so the switch
        // returns to 1. For example, if instance a writes 0, reopening a reads 0, while opening b
        // reads 1.
        if (m->instance != current_instance) bypass_switch.store(1);
        current_instance = m->instance;
    }
    // Recorded only after creation has succeeded, so a failed open leaves no line.
    record(m, "open");
    *handlep = m->ext.handle;
    return 0;
}

}  // namespace

}  // namespace virtual_codec

extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(orvo_mixer) {
    (void)root;
    return virtual_codec::open_ctl(handlep, name, conf, mode);
}

SND_CTL_PLUGIN_SYMBOL(orvo_mixer)
}
