/*
 * Synthesises RTTY test signals, runs them through the skimmer's own filter and engine, and turns
 * the outcome into a JSON report and an exit code. The short main hands check_dsp to the longer
 * one, which catches whatever the checks throw, so a failed run is reported too. check_dsp first
 * compares the decimator with a plain convolution, then has decode_two_signals mix two stations
 * into one IQ stream and collect the decoded lines. A check signals failure by throwing and keeps
 * no state for the next one.
 */
#include "skimmer/skimmer_selftest.h"

#include "core/app_identity.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/station_settings.h"
#include "logbook/log_files.h"
#include "logbook/parser.h"
#include "modem/fft.h"
#include "modem/live_tx.h"
#include "modem/rtty_codec.h"
#include "skimmer/ry_skimmer.h"

#include <QFileInfo>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <set>

namespace ravelk::skimmer_selftest {

namespace {

using Complex = std::complex<float>;
// Shared by the tone encoder, the mixing step and the engine; if they disagreed, the tones would
// land on the wrong frequencies.
constexpr double RATE = 48000.0;
constexpr double CENTRE = 14090000.0;

// The analytic signal (x + i·Hilbert(x)) computed over the whole length.
std::vector<Complex> analytic(const std::vector<float> &x)
{
    const std::size_t n = x.size();
    std::vector<Complex> in(n), bins(n), out(n);
    std::transform(x.begin(), x.end(), in.begin(), [](float v) { return Complex(v, 0.0f); });
    fft::fft(in.data(), n, bins.data(), true);
    for (std::size_t k = 0; k < n; ++k) {
        // Positive frequencies are doubled and negative ones removed, while DC and, for even n,
        // the Nyquist bin have no mirror image and keep their gain. With n = 8, bins 0 and 4 stay,
        // 1 to 3 double and 5 to 7 become zero; with n = 7, bins 1 to 3 double and 4 to 6 become
        // zero.
        float h;
        if (k == 0 || (n % 2 == 0 && k == n / 2))
            h = 1.0f;
        else if (k < (n + 1) / 2)
            h = 2.0f;
        else
            h = 0.0f;
        bins[k] *= h;
    }
    fft::fft(bins.data(), n, out.data(), false);
    // Dividing by n undoes the gain of a forward and inverse transform pair.
    const float scale = 1.0f / static_cast<float>(n);
    for (Complex &c : out)
        c *= scale;
    return out;
}

std::vector<float> station_audio(const QString &call)
{
    QString text;
    for (int i = 0; i < 3; ++i)
        text += QStringLiteral("CQ CQ DE ") + call + u' ' + call + QStringLiteral(" 599 001 ");
    ToneEncoder encoder(RATE, tones::DEFAULT_BAUD, ry_skimmer::Channel::MARK_HZ, ry_skimmer::Channel::SPACE_HZ, false);
    std::vector<float> audio = encoder.tone(true, 8);
    const auto append = [&audio](const std::vector<float> &more) { audio.insert(audio.end(), more.begin(), more.end()); };
    // The letters shift goes out before the text, so decoding starts from a known case.
    append(encoder.code(LTRS_SHIFT));
    for (char32_t ch : code_points(text))
        append(encoder.character(ch));
    append(encoder.tone(true, 20));
    return audio;
}

} // namespace

void check_streaming_fir()
{
    // 4097 is 8 * 512 + 1, so decimation by 8 must give 513 outputs, the last one taken at input
    // 4096.
    constexpr std::size_t count = 4097;
    std::vector<Complex> input(count);
    for (std::size_t k = 0; k < count; ++k)
        input[k] = Complex(static_cast<float>(static_cast<int>(k % 17) - 8), 0.0f);
    ry_skimmer::FIRDecimator decimator(8);
    // 733 is 8 * 91 + 5, so the cut falls inside a decimation step. The second call matches the
    // reference only if the decimator carries both its filter history and its phase over.
    std::vector<Complex> output = decimator.feed(std::span(input).first(733));
    const std::vector<Complex> rest = decimator.feed(std::span(input).subspan(733));
    output.insert(output.end(), rest.begin(), rest.end());

    const std::vector<double> &taps = decimator.taps;
    std::vector<std::complex<double>> reference;
    for (std::size_t j = 0; j < count; j += 8) {
        std::complex<double> acc;
        // Samples before the start of the stream count as zero, hence the k <= j limit: the output
        // for j = 0 uses the first tap alone.
        for (std::size_t k = 0; k < taps.size() && k <= j; ++k)
            acc += taps[k] * std::complex<double>(input[j - k]);
        reference.push_back(acc);
    }
    bool same = output.size() == reference.size();
    // The loop runs only when the lengths agree, which keeps the index inside reference. The fixed
    // part of the tolerance covers values near zero, the relative part float rounding on larger
    // ones.
    for (std::size_t i = 0; same && i < output.size(); ++i)
        same = std::abs(std::complex<double>(output[i]) - reference[i]) <= 2e-6 + 1e-5 * std::abs(reference[i]);
    if (!same)
        throw Error("Skimmer streaming FIR check failed");
}

std::vector<std::pair<QString, QString>> decode_two_signals(const QString &first, const QString &second)
{
    std::vector<Complex> sum;
    const std::pair<const QString *, double> stations[] = {{&first, -3000.0}, {&second, 3000.0}};
    for (const auto &[call, offset] : stations) {
        const std::vector<Complex> signal = analytic(station_audio(*call));
        // The sum grows to the longer station, padded with zeros, so the shorter one simply ends
        // earlier.
        if (sum.size() < signal.size())
            sum.resize(signal.size());
        // Audio at MIDDLE_HZ is moved to the wanted offset, so with CENTRE added the first station
        // sits around 14087000 Hz and the second around 14093000 Hz.
        const double step = 2.0 * std::numbers::pi * (offset - ry_skimmer::Channel::MIDDLE_HZ) / RATE;
        for (std::size_t n = 0; n < signal.size(); ++n) {
            const double angle = std::fmod(step * static_cast<double>(n), 2.0 * std::numbers::pi);
            sum[n] += signal[n] * Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
    }
    std::vector<std::pair<QString, QString>> lines;
    ry_skimmer::EngineOptions options;
    // The callback writes to lines by reference, so lines has to be declared before the engine and
    // outlive it.
    options.on_text = [&lines](double, const QString &call, const QString &line, const QString &) {
        lines.emplace_back(call, line);
    };
    ry_skimmer::SkimmerEngine engine(std::move(options));
    for (std::size_t at = 0; at < sum.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, sum.size() - at);
        engine.feed(std::span<const Complex>(sum).subspan(at, n), static_cast<std::int64_t>(RATE), CENTRE);
    }
    return lines;
}

Json check_dsp()
{
    check_streaming_fir();
    const auto lines = decode_two_signals(EXAMPLE_CALLS[0], EXAMPLE_CALLS[1]);
    std::set<QString> calls;
    bool exchanges = true;
    for (const auto &[call, line] : lines) {
        // A line without a callsign adds nothing to the set but must still contain the exchange.
        if (!call.isEmpty())
            calls.insert(call);
        exchanges = exchanges && line.contains(QStringLiteral("599 001"));
    }
    QStringList found(calls.begin(), calls.end());
    QStringList wanted = EXAMPLE_CALLS;
    // The set yields its calls sorted and without duplicates, so the expected list is sorted too
    // before the two are compared.
    wanted.sort();
    if (lines.empty() || found != wanted || !exchanges)
        throw Error(QStringLiteral("Skimmer synthetic IQ decode failed: [") + found.join(QStringLiteral(", ")) +
                    u']');
    Json result;
    result["fft_library"] = std::string(fftwf_version);
    result["dsp_library"] = std::string("ravelk-dsp ") + VERSION;
    Json list = Json::array();
    for (const QString &call : found)
        list.push_back(call.toStdString());
    result["calls"] = list;
    result["checks"] = Json::array({"streaming_fir", "two_signal_iq_decode"});
    return result;
}

int main(const QString &report_path)
{
    return main(report_path, [] { return check_dsp(); });
}

int main(const QString &report_path, const std::function<Json()> &checks)
{
    Json report;
    report["version"] = std::string(VERSION);
    report["frozen"] = paths::is_packaged_release();
    // Failure is the starting state; ok and code change only after the checks have returned and
    // their fields are copied.
    report["ok"] = false;
    int code = 1;
    try {
        const Json fields = checks();
        for (const auto &[key, value] : fields.items())
            report[key] = value;
        report["ok"] = true;
        code = 0;
    } catch (...) {
        report["error"] = (QStringLiteral("Skimmer self-test failed in check_dsp\n") +
                           diagnostics::describe(std::current_exception()))
                              .toStdString();
    }
    const QString target = QFileInfo(report_path).absoluteFilePath();
    try {
        const std::string text = report.dump(2) + "\n";
        log_files::atomic_write(target, QByteArray::fromStdString(text));
    } catch (const std::exception &e) {
        const QByteArray message = (QStringLiteral("ravelk: the skimmer self-test report cannot be written: ") +
                                    QString::fromUtf8(e.what()) + u'\n')
                                       .toLocal8Bit();
        std::fwrite(message.constData(), 1, static_cast<std::size_t>(message.size()), stderr);
        std::fflush(stderr);
        // A report that cannot be written outranks the result of the checks, even when they
        // passed.
        return 3;
    }
    return code;
}

} // namespace ravelk::skimmer_selftest
