// The single-key service commands of a terminal on standard input: engine switches and nudges for a
// maintainer at the bench. The main loop reads one key per frame and runs it here.
#include "runtime/service_keys.h"

#include "audio/arecord.h"
#include "convolution/conv_system.h"
#include "display/screenshot.h"
#include "log/log.h"
#include "model/patch.h"
#include "model/recording.h"
#include "runtime/main_loop.h"
#include "runtime/threads.h"
#include "storage/file_lists.h"
#include "storage/notice_pipes.h"
#include "storage/recordings.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

float debug_wet = 1.0f;  // the '+'/'-' keys' own copy; nothing else reads it

SlotParams& slot_params() {
    return preset_params.slot[active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A];
}

// Lowers or raises an atomic value by step within 0..maximum and returns the new value.
float nudge(std::atomic<float>& value, float step, float maximum) {
    const float now = value.load(RELAXED);
    const float next = step < 0.0f ? step_down(now, -step) : step_up(now, maximum, step);
    value.store(next, RELAXED);
    return next;
}

void nudge_logged(std::atomic<float>& value, float step, float maximum, const char* format) {
    debug_log(LOG_INFO, format, static_cast<double>(nudge(value, step, maximum)));
}

// The slot's compute thread rebuilds the response, and the screen follows the patch, on their own.
void nudge_shaping(std::atomic<float>& value, float step) {
    nudge(value, step, 1.0f);
}

}  // namespace

float step_down(float value, float step) {
    return step > value ? 0.0f : value - step;
}

float step_up(float value, float maximum, float step) {
    return value > maximum - step ? maximum : value + step;
}

void run_service_key(int key) {
    SlotParams& slot = slot_params();
    switch (key) {
        case 0:
            break;
        case '(':
        case ')':
            nudge_logged(slot.predelay, key == '(' ? -10.0f : 10.0f, 200.0f, "predelay [%f]");
            break;
        case '+':
        case '-':
            debug_wet = key == '+' ? step_up(debug_wet, 1.0f, 0.005f) : step_down(debug_wet, 0.005f);
            debug_log(LOG_INFO, "wet [%f]", static_cast<double>(debug_wet));
            break;
        case ',':
        case '.':
            nudge_logged(xfade_eff, key == ',' ? -0.02f : 0.02f, 1.0f, "xfade [%f]");
            break;
        case '1':
        case '2':
            nudge_logged(slot.hpf, key == '1' ? -100.0f : 100.0f, 20000.0f, "HPF [%f]");
            break;
        case '<':
        case '>':
            nudge_logged(preset_params.dry, key == '<' ? -0.005f : 0.005f, 1.0f, "dry [%f]");
            break;
        case 'A':
        case 'a':
            nudge_shaping(slot.attack, key == 'A' ? -0.01f : 0.01f);
            break;
        case 'R':
        case 'r':
            nudge_shaping(slot.release, key == 'R' ? -0.01f : 0.01f);
            break;
        case '[':
        case ']':
            nudge_logged(slot.width_sq, key == '[' ? -0.02f : 0.02f, 4.0f, "width [%f]");
            break;
        case '3': {
            // The roles rotate on the audio thread, so the flag is set on all three of the slot's convolvers:
            // whichever is the standby at the next build has it.
            ConvSystem* system = conv_system_of(active_slot.load(RELAXED));
            const bool on = !system->convolvers[0].threaded_impdata_on();
            for (PartitionedConvolver& c : system->convolvers)
                c.set_threaded_impdata(on);
            break;
        }
        case 'D':
            toggle_recording();
            break;
        case 'S':
            store_screenshot();
            break;
        case 'b': {
            const uint8_t on = error_injection.load(RELAXED) ? 0 : 1;
            error_injection.store(on, RELAXED);
            debug_log(LOG_INFO, "error injection [%s]", on ? "ON" : "OFF");
            break;
        }
        case 'f':
            audio_control.resync.store(1, RELAXED);
            break;
        case 'l': {
            const bool on = !refeed.load(RELAXED);
            refeed.store(on, RELAXED);
            debug_log(LOG_INFO, "refeed [%d]", on ? 1 : 0);
            break;
        }
        case 'm':
            init_mediachange_pipe();
            media_rescan_request.store(1, RELAXED);
            break;
        case 'n': {
            const int mode = (norm_mode.load(RELAXED) + 1) % 4;
            norm_mode.store(mode, RELAXED);
            debug_log(LOG_INFO, "norm_mode [%d]", mode);
            break;
        }
        case 's':
            save_recording();
            break;
        case 't': {
            const uint8_t on = passthrough_test.load(RELAXED) ? 0 : 1;
            passthrough_test.store(on, RELAXED);
            debug_log(LOG_INFO, "TOGGLE SINUS TEST [%d]", on);
            break;
        }
        case '{':
        case '}':
            select_ir_step(key == '{' ? -1 : 1);
            break;
        default:
            debug_log(LOG_INFO, "keycode [%d] not implemented", key);
            break;
    }
}
