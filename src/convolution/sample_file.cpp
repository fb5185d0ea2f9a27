// Sample files through libsndfile: IR files in (any accepted container, converted to 48 kHz, peak 1.0),
// recorded takes out. Files come from sticks, so every header value is bounded before it sizes memory.
#include "convolution/sample_file.h"

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <samplerate.h>
#include <sndfile.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "log/log.h"
#include "platform/files.h"

namespace {

constexpr int MIN_RESAMPLED_FRAMES = 0x4000;  // shorter results are kept at the file's own rate

struct FreeDeleter {
    void operator()(float* p) const { free(p); }
};
using SampleBuffer = std::unique_ptr<float[], FreeDeleter>;

// An open IR file. Opened non-blocking and only when it is a regular file, so that a FIFO or a device
// given an IR's name cannot hang the compute thread.
struct SampleReader {
    int fd = -1;
    SNDFILE* file = nullptr;
};

bool open_reader(const char* path, SF_INFO* info, SampleReader* reader) {
    reader->fd = fs_open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (reader->fd < 0) return false;
    struct stat st {};
    if (fstat(reader->fd, &st) == 0 && S_ISREG(st.st_mode))
        reader->file = sf_open_fd(reader->fd, SFM_READ, info, SF_FALSE);
    if (!reader->file) close(reader->fd);
    return reader->file != nullptr;
}

void close_reader(SampleReader* reader) {
    sf_close(reader->file);
    close(reader->fd);
}

bool accepted_container(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF || major == SF_FORMAT_XI ||
           major == SF_FORMAT_AVR || major == SF_FORMAT_WAVEX || major == SF_FORMAT_FLAC ||
           major == SF_FORMAT_OGG;
}

// Why the header is refused, or nullptr.
const char* header_refusal(const SF_INFO& info) {
    if (info.frames <= 0) return "File contains no audio data.";
    if (info.channels != 1 && info.channels != 2 && info.channels != 4)
        return "File has other than 1, 2, or 4 channels. Unsupported";
    if (!accepted_container(info.format)) return "Unsupported file format.";
    return nullptr;
}

// Logs the header; returns false for an encoding outside the plain integer and float subtypes.
bool log_header(const char* path, const SF_INFO& info) {
    debug_log(LOG_INFO, "** in_libsndfile_load() **");
    debug_log(LOG_INFO, "- path: %s", path);
    debug_log(LOG_INFO, "- number of channels: %u", static_cast<unsigned>(info.channels));
    debug_log(LOG_INFO, "- sample rate: %u", static_cast<unsigned>(info.samplerate));
    debug_log(LOG_INFO, "- frames: %lld", static_cast<long long>(info.frames));
    debug_log(LOG_INFO, "- format: %#08x", static_cast<unsigned>(info.format));
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        const unsigned bits = subtype == SF_FORMAT_FLOAT ? 32 : 64;
        debug_log(LOG_INFO, "- bits: %d", static_cast<int>(bits));
        debug_log(LOG_INFO, "** in_libsndfile_load(): Sample format floating point (%u-bit).", bits);
        return true;
    }
    if (subtype >= SF_FORMAT_PCM_S8 && subtype <= SF_FORMAT_PCM_U8) {
        const unsigned bits = subtype == SF_FORMAT_PCM_U8 ? 8 : 8 * static_cast<unsigned>(subtype);
        debug_log(LOG_INFO, "- bits: %d", static_cast<int>(bits));
        debug_log(LOG_INFO, "** in_libsndfile_load(): Sample format %u bits, integer.", bits);
        return true;
    }
    // Companded and compressed encodings (mu-law, ADPCM, Vorbis) are not impulse-response material.
    debug_log(LOG_WARN, "Unsupported sample encoding [%#x].", static_cast<unsigned>(subtype));
    return false;
}

// Converts frames of interleaved audio to 48 kHz; on success in is replaced and frames updated. False, with
// a WARN, when the conversion cannot be made: the file is then refused like any other unusable sample.
bool convert_rate(SampleBuffer& in, int* frames, int channels, int rate) {
    debug_log(LOG_INFO, "Resampling [%u] to native [%u] using libsamplerate.", static_cast<unsigned>(rate),
              static_cast<unsigned>(SAMPLE_NATIVE_RATE));
    const double ratio = static_cast<double>(SAMPLE_NATIVE_RATE) / rate;
    const long capacity = static_cast<long>(ceil(*frames * ratio));
    if (capacity < MIN_RESAMPLED_FRAMES) {
        debug_log(LOG_WARN, "sample too small, not resampling!!");
        return true;
    }
    SampleBuffer out(static_cast<float*>(calloc(static_cast<size_t>(capacity) * channels, sizeof(float))));
    if (!out) {
        debug_log(LOG_WARN, "failed to alloc output buffer for samplerate converter");
        return false;
    }
    debug_log(LOG_INFO, "nr out frames [%d], ratio [%f]", static_cast<int>(capacity), ratio);
    debug_log(LOG_INFO, "completed reading input sample");
    SRC_DATA data{};
    data.data_in = in.get();
    data.data_out = out.get();
    data.input_frames = *frames;
    data.output_frames = capacity;
    data.src_ratio = ratio;
    const int err = src_simple(&data, SRC_SINC_FASTEST, channels);
    if (err != 0) {
        debug_log(LOG_WARN, "src_simple failed! [%s]", src_strerror(err));
        return false;
    }
    debug_log(LOG_INFO,
              "completed samplerate conversion. frames done [%d] input_frames_used [%d] end_of_input [%d]",
              static_cast<int>(data.output_frames_gen), static_cast<int>(data.input_frames_used),
              data.end_of_input);
    in = std::move(out);
    debug_log(LOG_INFO, "freed input buffer");
    *frames = static_cast<int>(data.output_frames_gen);
    return true;
}

// Largest magnitude over all samples and the first frame holding it; non-finite samples become silence
// so that a damaged float file cannot poison the convolver.
float find_peak(float* samples, int frames, int channels, int* position) {
    float peak = 0.0f;
    *position = frames > 0 ? 0 : -1;
    long silenced = 0;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            float& s = samples[static_cast<size_t>(f) * channels + c];
            if (!isfinite(s)) {
                s = 0.0f;
                ++silenced;
            }
            if (fabsf(s) > peak) {
                peak = fabsf(s);
                *position = f;
            }
        }
    }
    if (silenced > 0)
        debug_log(LOG_WARN, "sample held [%ld] values that are not numbers, silenced", silenced);
    return peak;
}

}  // namespace

int in_libsndfile_load(const char* path, float* const channels[SAMPLE_MAX_CHANNELS], bool resample,
                       int* channel_count) {
    SF_INFO info{};
    SampleReader reader;
    if (!open_reader(path, &info, &reader)) {
        debug_log(LOG_WARN, "couldn't open sample [%s]", path);
        return -1;
    }
    if (const char* refusal = header_refusal(info)) {
        close_reader(&reader);
        debug_log(LOG_WARN, "%s", refusal);
        return -1;
    }
    if (!log_header(path, info)) {
        close_reader(&reader);
        return -1;
    }
    const int rate = info.samplerate;
    if (rate == 0) {
        debug_log(LOG_WARN, "samplerate can't be zero!");
        close_reader(&reader);
        return -1;
    }
    if (rate < SAMPLE_MIN_RATE || rate > SAMPLE_MAX_RATE) {
        debug_log(LOG_WARN, "samplerate [%d] outside [%d..%d], not loaded", rate, SAMPLE_MIN_RATE,
                  SAMPLE_MAX_RATE);
        close_reader(&reader);
        return -1;
    }
    const int file_channels = info.channels;
    // A header may claim any length; only the first 22 s are ever read, whatever it says.
    const bool too_long = static_cast<double>(info.frames) / rate > SAMPLE_MAX_SECONDS;
    int frames = too_long ? rate * SAMPLE_MAX_SECONDS : static_cast<int>(info.frames);
    const size_t samples = static_cast<size_t>(frames) * file_channels;
    SampleBuffer in(static_cast<float*>(calloc(samples, sizeof(float))));
    if (!in) {
        debug_log(LOG_WARN, "failed to alloc input buffer");
        close_reader(&reader);
        return -1;
    }
    const sf_count_t got = sf_readf_float(reader.file, in.get(), frames);
    if (got < frames) {
        debug_log(LOG_WARN, "too few frames [%d] < [%d]", static_cast<int>(got), frames);
        // Frames the file did not deliver stay silent.
        const size_t delivered = static_cast<size_t>(got > 0 ? got : 0) * file_channels;
        memset(in.get() + delivered, 0, (samples - delivered) * sizeof(float));
    }
    close_reader(&reader);

    if (rate != SAMPLE_NATIVE_RATE && resample && !convert_rate(in, &frames, file_channels, rate)) return -1;
    debug_log(LOG_INFO, "buf ptr assigned");
    if (frames > SAMPLE_MAX_FRAMES) frames = SAMPLE_MAX_FRAMES;

    if (file_channels == 2) {
        *channel_count = 2;
        debug_log(LOG_INFO, "TWO CHAN");
    } else if (file_channels == 4) {
        *channel_count = 4;
        debug_log(LOG_INFO, "FOUR CHAN");
    } else {
        *channel_count = 2;
        debug_log(LOG_INFO, "ONE CHAN");
    }
    int position = -1;
    const float peak = find_peak(in.get(), frames, file_channels, &position);
    debug_log(LOG_INFO, "load sample: max value [%f] pos[%d]", static_cast<double>(peak), position);
    // An all-zero file is left as it is; the slot rejects it. The scale is a double because 1/peak of a
    // denormal peak overflows a float.
    const double scale = peak > 0.0f ? 1.0 / peak : 1.0;
    const float* src = in.get();
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < file_channels; ++c)
            channels[c][f] = static_cast<float>(src[static_cast<size_t>(f) * file_channels + c] * scale);
        if (file_channels == 1) channels[1][f] = channels[0][f];
    }
    debug_log(LOG_INFO, "- output frames: %d", frames);
    return frames;
}

int out_libsndfile_write(const char* path, const float* interleaved_stereo, int frames) {
    SF_INFO info{};
    info.samplerate = SAMPLE_NATIVE_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The file is written under a name the lists ignore and takes its own name only once whole, so a
    // power cut or a pulled stick never leaves a half-written sample to be listed and loaded.
    char part[PATH_BYTES];
    char mapped[PATH_MAX];
    if (snprintf(part, sizeof part, "%s.part", path) >= static_cast<int>(sizeof part)) {
        debug_log(LOG_WARN, "failed to open [%s]: the path is too long", path);
        return -1;
    }
    SNDFILE* file = host_path(part, mapped, sizeof mapped) ? sf_open(mapped, SFM_WRITE, &info) : nullptr;
    if (!file) {
        debug_log(LOG_WARN, "failed to open [%s]", path);
        return -1;
    }
    const sf_count_t written = sf_writef_float(file, interleaved_stereo, frames);
    if (written != frames) {
        debug_log(LOG_WARN, "failed to write frames, ret [%d], expected [%d]", static_cast<int>(written),
                  frames);
        sf_close(file);
        fs_unlink(part);
        return -1;
    }
    sf_write_sync(file);
    if (sf_close(file) != 0) {
        debug_log(LOG_WARN, "failed to close sample file");
        fs_unlink(part);
        return -1;
    }
    if (fs_rename(part, path) != 0) {
        debug_log(LOG_WARN, "failed to name the sample file [%s]", path);
        fs_unlink(part);
        return -1;
    }
    return 0;
}
