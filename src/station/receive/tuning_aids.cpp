/*
 * Computes and applies changes to the receive tones, whether they come from a click, the shift
 * field, a reset button, AUTO TUNE or AUTO TRACK. The free functions work out candidate tones
 * without touching any state; the TuningAids methods pass them to set_tones, which checks the
 * limits, applies them through the host and pauses the tracking. AUTO TRACK uses the same route
 * but raises _track_programmatic first, so that its own steps do not pause it. Its pause time,
 * candidate drift and confirmation count persist between ticks.
 */
#include "station/receive/tuning_aids.h"

#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "modem/aids_dsp.h"
#include "modem/tuning.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ravelk {

namespace {

// AUTO TUNE
constexpr std::size_t TUNE_STRONGEST = 40;
constexpr std::size_t TUNE_MIN_BINS = 4;
// Decibels taken off a pair's score for each Hz its spacing misses the shift.
constexpr double TUNE_ERROR_WEIGHT = 0.15;

// AUTO TRACK
constexpr std::size_t TRACK_MIN_BINS = 8;
constexpr double TRACK_WINDOW_HZ = 30.0;
constexpr double TRACK_FLOOR_PERCENTILE = 35.0;
constexpr double TRACK_ABOVE_FLOOR_DB = 8.0;
constexpr double TRACK_AGREE_HZ = 12.0;
constexpr double TRACK_MIN_DRIFT_HZ = 3.0;
constexpr double TRACK_SAME_DRIFT_HZ = 8.0;
constexpr int TRACK_CONFIRMATIONS = 3;
constexpr double TRACK_MAX_STEP_HZ = 12.0;

const QString SHIFT_REFUSED = QStringLiteral("ui.ffd9d07f4cb52c90");

QString whole_hz(double value)
{
    return QString::number(value, 'f', 0);
}

// Strongest bin within the window around a tone (lowest frequency among
// equals), as an index.
std::optional<std::size_t> strongest_near(const SpectrumFrame &frame, double tone)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < frame.freqs.size(); ++i) {
        if (std::fabs(double(frame.freqs[i]) - tone) > TRACK_WINDOW_HZ)
            continue;
        if (!best || frame.power[i] > frame.power[*best])
            best = i;
    }
    return best;
}

} // namespace

// A NaN fails the range comparisons, so it is refused like a tone outside the limits. The limits
// themselves are accepted.
bool tones_acceptable(double mark, double space)
{
    const auto in_range = [](double v) { return v >= MIN_TONE_HZ && v <= MAX_TONE_HZ; };
    if (!in_range(mark) || !in_range(space))
        return false;
    const double distance = std::fabs(space - mark);
    return distance >= MIN_SHIFT_HZ && distance <= MAX_SHIFT_HZ;
}

QString general_number(double value)
{
    return format_value(FormatValue(value), u"g");
}

// Mark and space are rounded to whole Hz, but the centre keeps its fraction: 2125 and 2296 give a
// centre of 2210.5.
QString tone_label_text(Tones tones)
{
    return QStringLiteral("Mark ") + whole_hz(tones.mark) + QStringLiteral(" Hz   Center ") +
           general_number((tones.mark + tones.space) / 2.0) + QStringLiteral(" Hz   Space ") +
           whole_hz(tones.space) + QStringLiteral(" Hz");
}

QString shift_text(Tones tones)
{
    return general_number(std::fabs(tones.space - tones.mark));
}

Tones clicked_tones(Tones current, double hz)
{
    const double distance = current.space - current.mark;
    // The signed distance narrows the room for the mark. At +170 the mark may lie in 100 ... 3730,
    // so a click at 3800 gives 3730 / 3900; at -170 the range is 270 ... 3900.
    const double low = MIN_TONE_HZ - std::min(distance, 0.0);
    const double high = MAX_TONE_HZ - std::max(distance, 0.0);
    // std::clamp needs low <= high, which fails once the distance exceeds 3800 Hz; the inner max
    // keeps the call valid and set_tones then refuses the result.
    const double mark = std::clamp(hz, low, std::max(low, high));
    return {mark, mark + distance};
}

Tones shifted_tones(Tones current, double shift)
{
    const double space = current.space >= current.mark ? current.mark + shift : current.mark - shift;
    return {current.mark, space};
}

Tones standard_position(Tones current)
{
    return {tones::DEFAULT_MARK_HZ, tones::DEFAULT_MARK_HZ + (current.space - current.mark)};
}

AutoTuneResult auto_tune_search(const SpectrumFrame *frame, Tones current, double width_hz,
                                double tolerance_hz)
{
    AutoTuneResult result;
    // The default kind, NoSpectrum, is what the caller gets here.
    if (!frame || frame->freqs.empty())
        return result;
    result.shift = std::fabs(current.space - current.mark);
    const double centre = (current.mark + current.space) / 2.0;
    const double low = centre - width_hz / 2.0;
    const double high = centre + width_hz / 2.0;
    // The two vectors may differ in length; only bins that have both a frequency and a power
    // count.
    const std::size_t n = std::min(frame->freqs.size(), frame->power.size());

    std::vector<std::size_t> span;
    for (std::size_t i = 0; i < n; ++i) {
        const double f = frame->freqs[i];
        if (f >= low && f <= high)
            span.push_back(i);
    }
    if (span.size() < TUNE_MIN_BINS) {
        result.kind = AutoTuneResult::Kind::TooFewBins;
        return result;
    }
    // The strongest bins (the lower one first among equals), then taken in
    // order of frequency.
    std::stable_sort(span.begin(), span.end(),
                     [&](std::size_t a, std::size_t b) { return frame->power[a] > frame->power[b]; });
    // Keeping 40 bins bounds the pair search below at 780 combinations.
    if (span.size() > TUNE_STRONGEST)
        span.resize(TUNE_STRONGEST);
    // Back in index order, span[a] lies below span[b] in frequency, so the spacing comes out
    // positive.
    std::sort(span.begin(), span.end());

    std::optional<double> best_score;
    std::pair<std::size_t, std::size_t> best{};
    for (std::size_t a = 0; a < span.size(); ++a) {
        for (std::size_t b = a + 1; b < span.size(); ++b) {
            const std::size_t lo = span[a];
            const std::size_t hi = span[b];
            const double spacing = double(frame->freqs[hi]) - double(frame->freqs[lo]);
            const double error = std::fabs(spacing - result.shift);
            // Written as a negation so that a NaN error is skipped too.
            if (!(error <= tolerance_hz))
                continue;
            // Example: powers -20 and -25 dB with a 10 Hz error score -46.5, while -21 and -25 dB
            // at the exact shift score -46 and win. The strict comparison below keeps the first
            // pair found among equals.
            const double score =
                double(frame->power[lo]) + double(frame->power[hi]) - TUNE_ERROR_WEIGHT * error;
            if (!best_score || score > *best_score) {
                best_score = score;
                best = {lo, hi};
            }
        }
    }
    if (!best_score) {
        result.kind = AutoTuneResult::Kind::NoPair;
        return result;
    }
    const double lower = frame->freqs[best.first];
    const double upper = frame->freqs[best.second];
    result.kind = AutoTuneResult::Kind::Found;
    // The search knows only lower and upper; an inverted placement stays inverted.
    result.tones = current.mark > current.space ? Tones{upper, lower} : Tones{lower, upper};
    return result;
}

std::pair<QString, QString> center_tuning_text(std::optional<double> value)
{
    auto [text, colour] = tuning_display(value);
    // The display text's own prefix is cut before the placeholder is compared, since "---" would
    // not match with the prefix still in front. The translated label then takes the prefix's
    // place.
    static const QString prefix = QStringLiteral("C同調 ");
    if (text.startsWith(prefix))
        text = text.mid(prefix.size());
    if (text == QStringLiteral("---"))
        text = QStringLiteral("-- Hz");
    return {tr(QStringLiteral("ui.2bf4bf3a78a5303a")) + text, colour};
}

// ---- TuningAids ----

bool TuningAids::set_tones(double mark, double space, bool save)
{
    // Refused tones change nothing, not even the tracking pause; callers rely on the false to
    // report it.
    if (!tones_acceptable(mark, space))
        return false;
    // A change from outside AUTO TRACK holds the tracking off for two seconds and voids its
    // confirmations, so it does not pull against the operator. At 50.0 s the pause runs until 52.0
    // s.
    if (!_track_programmatic) {
        track_pause_until = host_.now() + PAUSE_SECONDS;
        track_confirm = 0;
    }
    host_.apply_tones({mark, space});
    // A drag would otherwise save at each movement. The tones are already applied here, so a save
    // that throws does not undo them.
    if (save && !host_.dragging())
        host_.save_settings();
    return true;
}

void TuningAids::spectrum_click(double hz)
{
    const Tones tones = clicked_tones(host_.receive_tones(), hz);
    set_tones(tones.mark, tones.space);
}

// Puts the shift of the tones still in force back into the field, so a rejected entry does not
// stay on show, then explains in the status line.
void TuningAids::refuse(const QString &key, int timeout_ms)
{
    host_.set_shift_text(shift_text(host_.receive_tones()));
    status_.show_status(tr(key), timeout_ms);
}

void TuningAids::shift_changed(const QString &text)
{
    bool ok = false;
    const double shift = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(shift)) {
        const Tones tones = shifted_tones(host_.receive_tones(), shift);
        if (set_tones(tones.mark, tones.space))
            return;
    }
    refuse(SHIFT_REFUSED, 5000);
}

// The mark and the side of the space stay: 2125 / 1700 becomes 2125 / 1955.
void TuningAids::reset_170()
{
    const Tones tones = shifted_tones(host_.receive_tones(), 170.0);
    if (!set_tones(tones.mark, tones.space))
        refuse(QStringLiteral("ui.c5478687f793398f"), 4000);
}

void TuningAids::reset_position()
{
    const Tones tones = standard_position(host_.receive_tones());
    if (!set_tones(tones.mark, tones.space))
        refuse(QStringLiteral("ui.56237a7434878cf3"), 4000);
}

void TuningAids::auto_tune(const SpectrumFrame *frame, double width_hz, double tolerance_hz)
{
    const AutoTuneResult found = auto_tune_search(frame, host_.receive_tones(), width_hz, tolerance_hz);
    switch (found.kind) {
    case AutoTuneResult::Kind::NoSpectrum:
        status_.show_status(tr(QStringLiteral("ui.c2b96321971104e8")), 3000);
        return;
    case AutoTuneResult::Kind::TooFewBins:
        return;
    case AutoTuneResult::Kind::NoPair:
        status_.show_status(format(tr(QStringLiteral("ui.c02b1d86267d225b")), arg(QStringLiteral("shift"), found.shift)),
                          3500);
        return;
    case AutoTuneResult::Kind::Found:
        break;
    }
    if (!set_tones(found.tones.mark, found.tones.space)) {
        // A pair at the edge of the spectrum can lie outside the tone limits:
        // nothing changed, so say so rather than report a tuning.
        status_.show_status(tr(SHIFT_REFUSED), 3500);
        return;
    }
    status_.show_status(QStringLiteral("AUTO TUNE: ") + whole_hz(found.tones.mark) + QStringLiteral(" / ") +
                          whole_hz(found.tones.space) + QStringLiteral(" Hz"),
                      3000);
}

void TuningAids::reset_tracking()
{
    track_pause_until = 0.0;
    track_candidate.reset();
    track_confirm = 0;
}

// Moves both tones together when their peaks drift alike on three qualifying ticks. Example: tones
// 2125 / 2295 with peaks at 2133 / 2301 give offsets 8 and 6, a drift of 7, and on the third
// confirmation the tones 2132 / 2302. The shift never changes here.
void TuningAids::auto_track_tick(bool ticked, const SpectrumFrame *frame)
{
    if (!ticked || !frame || state_.transmitting() || host_.now() < track_pause_until) {
        track_confirm = 0;
        return;
    }
    const std::size_t n = std::min(frame->freqs.size(), frame->power.size());
    if (n < TRACK_MIN_BINS)
        return;
    const Tones tones = host_.receive_tones();
    const auto mark_bin = strongest_near(*frame, tones.mark);
    const auto space_bin = strongest_near(*frame, tones.space);
    if (!mark_bin || !space_bin)
        return;

    std::vector<double> powers(frame->power.begin(), frame->power.begin() + std::ptrdiff_t(n));
    const double floor = aids_dsp::percentile(std::move(powers), TRACK_FLOOR_PERCENTILE);
    const double weaker = std::min(frame->power[*mark_bin], frame->power[*space_bin]);
    // The weaker peak must stand 8 dB above the 35th percentile of the frame's powers, so one
    // strong tone beside noise does not move the pair.
    if (weaker < floor + TRACK_ABOVE_FLOOR_DB) {
        track_confirm = 0;
        return;
    }
    const double mark_offset = double(frame->freqs[*mark_bin]) - tones.mark;
    const double space_offset = double(frame->freqs[*space_bin]) - tones.space;
    // Offsets that disagree by more than 12 Hz suggest a different shift or a stray peak rather
    // than a common drift.
    if (std::fabs(mark_offset - space_offset) > TRACK_AGREE_HZ) {
        track_confirm = 0;
        return;
    }
    const double drift = (mark_offset + space_offset) / 2.0;
    if (std::fabs(drift) < TRACK_MIN_DRIFT_HZ) {
        track_confirm = 0;
        return;
    }
    // Drifts are compared with the one that started the series, not with the previous tick, so a
    // slowly wandering value cannot keep confirming itself.
    if (track_candidate && std::fabs(drift - *track_candidate) < TRACK_SAME_DRIFT_HZ) {
        ++track_confirm;
    } else {
        track_candidate = drift;
        track_confirm = 1;
    }
    if (track_confirm >= TRACK_CONFIRMATIONS) {
        // A drift of 20 Hz moves the tones by 12; the rest needs three fresh confirmations.
        const double step = std::clamp(drift, -TRACK_MAX_STEP_HZ, TRACK_MAX_STEP_HZ);
        _track_programmatic = true;
        try {
            set_tones(tones.mark + step, tones.space + step, false);
        } catch (...) {
            // The flag must fall even when applying throws; left set, later operator changes would
            // no longer pause the tracking.
            _track_programmatic = false;
            throw;
        }
        _track_programmatic = false;
        track_confirm = 0;
    }
}

} // namespace ravelk
