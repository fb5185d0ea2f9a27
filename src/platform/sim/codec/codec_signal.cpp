// Capture sources and the output recording of the virtual codec.
#include "codec_signal.h"

#include <math.h>
#include <samplerate.h>

#include <algorithm>

namespace virtual_codec {

namespace {

// Samples are scaled by 2^31, so a double in [-1, 1) maps onto the whole int32 range.
constexpr double FULL_SCALE = 2147483648.0;
constexpr size_t OUTPUT_BLOCK_FRAMES = 1024;

int32_t saturate(double v) {
    v = nearbyint(v * FULL_SCALE);
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -FULL_SCALE) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// Formats whose decoded samples are floating point; load_source sends these through load_converted
// even at 48 kHz, so they are scaled and saturated rather than read through the integer path.
bool decodes_to_float(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}

// Frame i's left and right from a file frame of `channels` samples.
template <typename T>
void pick_stereo(const T* in, int channels, T* left, T* right) {
    *left = in[0];
    *right = channels > 1 ? in[1] : in[0];
}

// Reads through libsndfile's int conversion and keeps only the first two channels; it returns -1
// with no message when nothing is read, and load_source supplies the reason.
int load_exact(SNDFILE* f, const SF_INFO& info, std::vector<int32_t>* frames) {
    std::vector<int> raw(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got = sf_readf_int(f, raw.data(), info.frames);
    if (got <= 0) return -1;
    // Sized by the frames actually delivered, which can be fewer than info.frames.
    frames->resize(static_cast<size_t>(got) * CHANNELS);
    for (sf_count_t i = 0; i < got; ++i) {
        pick_stereo(&raw[i * info.channels], info.channels, &(*frames)[2 * i], &(*frames)[2 * i + 1]);
    }
    return 0;
}

// Reads as double, folds to stereo, resamples to RATE when the file's rate differs, then saturates
// every sample into int32.
int load_converted(SNDFILE* f, const SF_INFO& info, std::vector<int32_t>* frames, std::string* error) {
    std::vector<double> raw(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got = sf_readf_double(f, raw.data(), info.frames);
    if (got <= 0) {
        *error = "no audio frames";
        return -1;
    }
    std::vector<double> stereo(static_cast<size_t>(got) * CHANNELS);
    for (sf_count_t i = 0; i < got; ++i)
        pick_stereo(&raw[i * info.channels], info.channels, &stereo[2 * i], &stereo[2 * i + 1]);
    if (info.samplerate != RATE) {
        // src_simple works on float, so the stereo doubles are narrowed here.
        std::vector<float> in(stereo.begin(), stereo.end());
        double ratio = static_cast<double>(RATE) / info.samplerate;
        // Room for the expected output plus 64 spare frames; 44100 frames at 44100 Hz give a ratio
        // near 1.0884, ceil gives 48000, so 48064 frames or 96128 floats.
        std::vector<float> out(static_cast<size_t>(ceil(got * ratio) + 64) * CHANNELS);
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = static_cast<long>(got);
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size() / CHANNELS);
        data.src_ratio = ratio;
        // The whole signal goes in one call, so end_of_input lets the converter flush its tail.
        data.end_of_input = 1;
        int err = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, CHANNELS);
        if (err != 0 || data.output_frames_gen <= 0) {
            *error = err ? src_strerror(err) : "resampling gave no frames";
            return -1;
        }
        // Only output_frames_gen frames are valid; the rest of the spare room is discarded.
        stereo.assign(out.begin(), out.begin() + data.output_frames_gen * CHANNELS);
    }
    frames->resize(stereo.size());
    std::transform(stereo.begin(), stereo.end(), frames->begin(), saturate);
    return 0;
}

// Eight notes, one every 24000 frames (half a second), are summed in doubles into a 192000-frame
// loop and then normalised.
std::vector<int32_t> make_demo() {
    constexpr int LOOP_FRAMES = 4 * RATE;
    constexpr int NOTES = 8;
    constexpr int HARMONICS = 5;
    constexpr double DECAY_PER_S = 4.0;  // a pluck fades to -70 dB in about two seconds
    const double note_hz[NOTES] = {220.0, 261.63, 329.63, 392.0, 440.0, 392.0, 293.66, 246.94};
    std::vector<double> mix(static_cast<size_t>(LOOP_FRAMES) * CHANNELS, 0.0);
    for (int n = 0; n < NOTES; ++n) {
        const int onset = n * LOOP_FRAMES / NOTES;
        // Alternate notes lean left and right; tails wrap around so the loop is seamless.
        const double pan = (n % 2 ? 0.3 : 0.7) * M_PI / 2;
        // Constant-power pan: with pan 0.7·π/2, left is sin ≈ 0.89 and right is cos ≈ 0.45, so
        // even notes lean left and odd notes mirror them.
        const double gain[CHANNELS] = {sin(pan), cos(pan)};
        for (int i = 0; i < LOOP_FRAMES; ++i) {
            double t = static_cast<double>(i) / RATE;
            // Exponential decay times a 2 ms linear attack ramp, which avoids a click at the
            // onset.
            double envelope = exp(-DECAY_PER_S * t) * std::min(1.0, t / 0.002);
            // Ends the note once it is below 3e-4; the 10 ms guard keeps the ramp, which is 0 at i
            // = 0, from ending it at once.
            if (t > 0.01 && envelope < 3e-4) break;
            double s = 0;
            // Harmonic h has amplitude 1/h and loses an extra 1.5·(h−1) per second, so the upper
            // partials die first.
            for (int h = 1; h <= HARMONICS; ++h)
                s += exp(-1.5 * (h - 1) * t) / h * sin(2 * M_PI * note_hz[n] * h * t);
            // The modulo wraps a late note's tail onto the start of the loop.
            size_t at = static_cast<size_t>((onset + i) % LOOP_FRAMES) * CHANNELS;
            for (int c = 0; c < CHANNELS; ++c)
                mix[at + c] += gain[c] * envelope * s;
        }
    }
    // Scaling by 0.5 / peak makes the loudest sample exactly half of full scale.
    double peak = 0;
    for (double v : mix)
        peak = std::max(peak, fabs(v));
    std::vector<int32_t> frames(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        frames[i] = saturate(mix[i] * 0.5 / peak);
    return frames;
}

// Writes every pending frame in one call and empties the buffer; with no file or nothing pending
// it does nothing.
void flush(OutputFile* out) {
    if (!out->file || out->pending.empty()) return;
    sf_writef_float(out->file, out->pending.data(), static_cast<sf_count_t>(out->pending.size() / CHANNELS));
    out->pending.clear();
}

// Buffers frames and writes only once at least OUTPUT_BLOCK_FRAMES (1024) are pending, so the file
// and its header are touched once per block.
void append(OutputFile* out, const float* frames, int64_t n) {
    out->pending.insert(out->pending.end(), frames, frames + n * CHANNELS);
    if (out->pending.size() >= OUTPUT_BLOCK_FRAMES * CHANNELS) flush(out);
}

}  // namespace

// Integer content already at 48 kHz takes the exact path; everything else is converted. The file
// is closed on every path after a successful open.
int load_source(const std::string& path, std::vector<int32_t>* frames, std::string* error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // With a null handle, sf_strerror reports why the last sf_open failed.
    if (!f) {
        *error = sf_strerror(nullptr);
        return -1;
    }
    // Starts at -1 so the empty-file branch fails.
    int result = -1;
    if (info.frames <= 0 || info.channels <= 0) {
        *error = "no audio frames";
    } else if (info.samplerate == RATE && !decodes_to_float(info.format)) {
        result = load_exact(f, info, frames);
        if (result != 0) *error = "no audio frames";
    } else {
        result = load_converted(f, info, frames, error);
    }
    sf_close(f);
    return result;
}

// Built once on the first call (C++ guarantees one-time initialisation of a local static), then
// the same vector is returned by reference.
const std::vector<int32_t>& demo_source() {
    static const std::vector<int32_t> frames = make_demo();
    return frames;
}

int output_open(OutputFile* out, const std::string& path, int64_t max_frames, bool append_to_file,
                std::string* error) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = CHANNELS;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    out->file = sf_open(path.c_str(), append_to_file ? SFM_RDWR : SFM_WRITE, &info);
    if (!out->file) {
        *error = sf_strerror(nullptr);
        return -1;
    }
    // A killed process still leaves a readable file.
    sf_command(out->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // When appending, the timeline resumes at the file's current length; a failed seek, which
    // returns a negative value, counts as an empty file.
    out->frames = append_to_file ? sf_seek(out->file, 0, SEEK_END) : 0;
    if (out->frames < 0) out->frames = 0;
    out->max_frames = max_frames;
    // Clears anything buffered for an earlier file.
    out->pending.clear();
    return 0;
}

// First pads silence up to `time` (never past the limit), then writes only the part of the n
// frames that is not yet in the file and fits under the limit.
void output_play(OutputFile* out, int64_t time, const int32_t* frames, int64_t n) {
    if (!out->file) return;
    const int64_t limit = out->max_frames > 0 ? out->max_frames : INT64_MAX;
    static const float silence[256 * CHANNELS] = {};
    while (out->frames < std::min(time, limit)) {
        // Silence goes in pieces of at most 256 frames, the size of the zero array; from 1000 to
        // 1600 the pieces are 256, 256 and 88.
        int64_t gap = std::min<int64_t>({time, limit, out->frames + 256}) - out->frames;
        append(out, silence, gap);
        out->frames += gap;
    }
    int64_t skip = out->frames - time;  // frames already in the file (a timeline never runs backwards)
    // Example: file at 1100, time 1000, n 256, limit 1200 gives skip 100 and count min(256, 200) −
    // 100 = 100, so batch frames 100–199 fill clock 1100–1199.
    int64_t count = std::min(n, limit - out->frames + skip) - skip;
    float block[256 * CHANNELS];
    for (int64_t done = 0; done < count;) {
        int64_t m = std::min<int64_t>(256, count - done);
        const int32_t* src = frames + (skip + done) * CHANNELS;
        for (int64_t i = 0; i < m * CHANNELS; ++i)
            block[i] = static_cast<float>(src[i]) * (1.0f / 2147483648.0f);
        append(out, block, m);
        out->frames += m;
        done += m;
    }
}

// Flushes first so the buffered tail reaches the file; the null handle makes later play and close
// calls do nothing.
void output_close(OutputFile* out) {
    if (!out->file) return;
    flush(out);
    sf_close(out->file);
    out->file = nullptr;
}

}  // namespace virtual_codec
