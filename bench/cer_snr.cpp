// Character error rate against SNR for our decoder and for minimodem on the
// same audio: RTTY at 2125 / 2295 Hz, 45.45 Bd, 48 kHz, with Gaussian noise
// limited to 300-2800 Hz. SNR is signal power over that noise's power.
// Run through bench/cer_vs_snr.sh; needs minimodem on the PATH.
#include "modem/decoder.h"
#include "modem/fft.h"
#include "modem/rtty_codec.h"
#include "../tests/tools/wav.h"

#include <QString>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Levenshtein distance with two rows instead of a full table. When row i is done, cur[j] is the
// fewest inserts, deletes and substitutions, at 1 each, that turn the first i characters of a into
// the first j of b. An empty a skips the loop and gives b.size().
std::size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // The finished row moves to prev, which is why the result is read from prev. The old row
        // needs no clearing, as the next pass overwrites all of it.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::vector<float> band_noise(std::size_t n, unsigned seed)
{
    // Round n up to a power of two for the transform, so 5 samples become 8; the surplus is cut
    // off after the inverse.
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> white(size);
    for (float &v : white)
        v = dist(gen);
    std::vector<std::complex<float>> bins(size / 2 + 1);
    ravelk::fft::rfft(white.data(), size, bins.data());
    for (std::size_t k = 0; k < bins.size(); ++k) {
        // Centre frequency of bin k at the fixed 48 kHz rate. With a size of 65536 the bins are
        // about 0.732 Hz apart, so bins 410 to 3822 survive.
        const double f = static_cast<double>(k) * 48000.0 / static_cast<double>(size);
        if (f < 300.0 || f > 2800.0)
            bins[k] = 0;
    }
    std::vector<float> out(size);
    ravelk::fft::irfft(bins.data(), size, out.data());
    out.resize(n);
    // Power is measured after filtering and cutting, so the returned samples have a mean square of
    // 1 and the caller can set the noise level with one factor.
    double power = 0;
    for (float v : out)
        power += static_cast<double>(v) * v;
    power /= static_cast<double>(n);
    for (float &v : out)
        v = static_cast<float>(v / std::sqrt(power));
    return out;
}

std::string minimodem(const std::string &wav)
{
    // If the command can't run, the output stays empty and the whole text counts as missed, an
    // error rate of 1.000.
    const std::string cmd = "minimodem --rx -q -R 48000 -M 2125 -S 2295 -f " + wav + " rtty 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Line ends anywhere and spaces at the end are not scored; wrong characters elsewhere still are.
std::string clean(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n')
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

int main()
{
    const std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG RYRYRY CQ TEST DE JA1ZZZ JA1ZZZ K";
    const auto signal = ravelk::encode_text_audio(QString::fromStdString(text), 48000, 45.45, 2125, 2295, false, 1.0);
    double sig_power = 0;
    for (float v : signal)
        sig_power += static_cast<double>(v) * v;
    sig_power /= static_cast<double>(signal.size());
    // mkdtemp writes the unique name over the X's, so this must be a writable array.
    char dir[] = "/tmp/ravelk_cer_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string wav = std::string(dir) + "/x.wav";
    std::printf("%8s %10s %10s\n", "SNR dB", "ours CER", "minimodem");
    for (int snr = 12; snr >= -12; snr -= 2) {
        double ours_err = 0, mm_err = 0, total = 0;
        for (unsigned trial = 0; trial < 3; ++trial) {
            // A separate, repeatable seed for each pair: 6200 for 12 dB trial 0, 3802 for -12 dB
            // trial 2.
            const auto noise = band_noise(signal.size(), 100 * static_cast<unsigned>(snr + 50) + trial);
            // At 10 dB the noise power is a tenth of the signal's, at 0 dB equal to it.
            const double noise_rms = std::sqrt(sig_power / std::pow(10.0, snr / 10.0));
            std::vector<float> mix(signal.size());
            double peak = 0;
            for (std::size_t i = 0; i < mix.size(); ++i) {
                mix[i] = static_cast<float>(signal[i] + noise_rms * noise[i]);
                peak = std::max(peak, static_cast<double>(std::abs(mix[i])));
            }
            // Scaling the finished mix to a peak of 0.9 leaves the SNR unchanged, because signal
            // and noise shrink or grow together.
            for (float &v : mix)
                v = static_cast<float>(v / peak * 0.9);
            std::string ours;
            // A new decoder for each trial, so no state carries over from the previous noise.
            ravelk::RTTYDecoder d(48000, 45.45, 2125, 2295, false, [&ours](char c) { ours += c; });
            d.sq_level = 0;
            d.feed(mix);
            ravelk::test::write_wav(wav, mix, 48000);
            ours_err += static_cast<double>(edit_distance(clean(ours), text));
            mm_err += static_cast<double>(edit_distance(clean(minimodem(wav)), text));
            total += static_cast<double>(text.size());
        }
        // Errors are pooled over the three trials: 23 errors in 231 characters print as 0.100.
        // Extra characters count too, so the rate can pass 1.
        std::printf("%8d %10.3f %10.3f\n", snr, ours_err / total, mm_err / total);
    }
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(wav.c_str());
    rmdir(dir);
    return 0;
}
