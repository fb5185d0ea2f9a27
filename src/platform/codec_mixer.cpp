// The codec's analogue dry path through ALSA's simple mixer interface: the same code on the board and on a
// host, where the simulator's control plugin stands in for the codec.
#include "platform/codec_mixer.h"

#include <alsa/asoundlib.h>
#include <stdint.h>

#include "log/log.h"

namespace {

uint8_t line_bypass_cache = 1;  // the switch's state as last set; the codec starts with it on

}  // namespace

void set_line_bypass(int on) {
    if (on == line_bypass_cache) return;
    line_bypass_cache = static_cast<uint8_t>(on);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) {
        debug_log(LOG_WARN, "set_line_bypass(): cannot open the mixer");
        return;
    }
    snd_mixer_elem_t* elem = nullptr;
    if (snd_mixer_attach(mixer, "default") == 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 &&
        snd_mixer_load(mixer) == 0) {
        snd_mixer_selem_id_t* sid;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, "Output Mixer Line Bypass");
        elem = snd_mixer_find_selem(mixer, sid);
    }
    if (elem) {
        snd_mixer_selem_set_playback_switch_all(elem, on);
    } else {
        debug_log(LOG_WARN,
                  "set_line_bypass(): no \"Output Mixer Line Bypass\" switch, dry path left as it is");
    }
    snd_mixer_close(mixer);
    snd_config_update_free_global();
}
