// WAV fixtures through libsndfile.
#include "support/wav_fixture.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

bool write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, int format) {
    SF_INFO info{};
    // The sample rate is always 48 kHz. A trailing partial frame is dropped: 5 samples in stereo
    // make 2 frames.
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    bool ok;
    int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    } else {
        // Integer content goes in as 32-bit values, so a sample that fits the file's width stays exact.
        std::vector<int> ints(interleaved.size());
        for (size_t i = 0; i < ints.size(); ++i) {
            // Values are scaled by 2^31, so 0.5 becomes 1073741824. Full scale, 1.0, gives 2^31,
            // which does not fit in an int and is capped at 2147483647.
            double v = std::clamp(static_cast<double>(interleaved[i]), -1.0, 1.0) * 2147483648.0;
            ints[i] = v >= 2147483647.0 ? 2147483647 : static_cast<int>(std::lrint(v));
        }
        ok = sf_writef_int(f, ints.data(), frames) == frames;
    }
    // The file is always closed, even when the write came up short.
    return sf_close(f) == 0 && ok;
}

bool read_wav(const std::string& path, std::vector<float>* interleaved, int* channels, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    // Integer content is read as int and scaled here, so values stay exact whatever the file's width.
    std::vector<int> raw(static_cast<size_t>(info.frames) * info.channels);
    interleaved->assign(raw.size(), 0.0f);
    // Only a FLOAT subformat is read as floats. An integer sample v in a 24-bit file arrives as
    // v·256 and so ends up as v / 2^23.
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        sf_readf_float(f, interleaved->data(), info.frames);
    } else {
        sf_readf_int(f, raw.data(), info.frames);
        for (size_t i = 0; i < raw.size(); ++i)
            (*interleaved)[i] = static_cast<float>(raw[i]) / 2147483648.0f;
    }
    sf_close(f);
    if (channels) *channels = info.channels;
    if (rate) *rate = info.samplerate;
    return true;
}

std::vector<float> signal_24bit(int frames, unsigned seed) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    // The seed is spread by a multiplicative hash, then a linear congruential step produces each
    // sample.
    unsigned state = seed * 2654435761u + 1;
    for (float& s : out) {
        state = state * 1664525u + 1013904223u;
        // state >> 8 lies in 0..2^24-1, so after subtracting 2^23 the value spans ±2^23. Halving
        // leaves it within ±2^22, and dividing by 2^23 gives a value a float holds exactly: 0
        // gives -0.5.
        int v = (static_cast<int>(state >> 8) - (1 << 23)) / 2;  // a 24-bit value at half scale
        s = static_cast<float>(v) / 8388608.0f;
    }
    return out;
}

double best_lag_difference(const std::vector<float>& played, size_t from, const std::vector<float>& rendered,
                           size_t frames, int max_lag, int* best_lag) {
    double best = 1e9;
    for (int lag = 0; lag <= max_lag; ++lag) {
        // Lags are tried in increasing order, and the search stops at the first lag for which
        // either buffer is too short. If no lag fits, the result is 1e9 and *best_lag is left
        // unchanged.
        if (2 * (from + frames + static_cast<size_t>(lag)) > played.size() || 2 * frames > rendered.size())
            break;
        double worst = 0.0;
        // The scan of a lag stops once its worst difference reaches the best found so far, since
        // that lag can no longer win.
        for (size_t f = 0; f < frames && worst < best; ++f)
            for (int ch = 0; ch < 2; ++ch)
                worst = fmax(worst, fabs(static_cast<double>(played[2 * (from + f + lag) + ch]) -
                                         rendered[2 * f + ch]));
        // The strict comparison keeps the smallest lag when two lags tie.
        if (worst < best) {
            best = worst;
            if (best_lag) *best_lag = lag;
        }
    }
    return best;
}
