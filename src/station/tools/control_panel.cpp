// The radio control panel's logic and its antenna-tuner sequence.
#include "station/tools/control_panel.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "core/ui/background.h"
#include "rig/fsk_models.h"
#include "rig/hamlib_radio.h"
#include "rig/radio_support.h"
#include "station/window/guarded.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>
#include <set>
#include <typeinfo>

namespace ravelk {

namespace {

// Compared with the configured model name as a whole, so this is a key and must not be translated
// or reworded.
const QString OTHER_ICOM = QStringLiteral("その他ICOM");

// Positions count from 1 and both ends are included: rows(11, 13) gives 144, 430 and 1.2G. Nothing
// checks the range, so it has to stay within 1 to 16.
std::vector<ControlBand> rows(int first, int last)
{
    const auto &all = control_bands();
    return std::vector<ControlBand>(all.begin() + (first - 1), all.begin() + last);
}

// Whole names are compared, so "IC-706" does not match "IC-706MkII" and each variant must be
// listed.
bool in(const QString &model, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (model == QString::fromUtf8(key))
            return true;
    return false;
}

QString mhz_text(std::int64_t hz)
{
    const bool negative = hz < 0;
    // Negating the smallest 64-bit value directly would overflow, so 1 is added before the
    // negation and again afterwards in unsigned arithmetic.
    const std::uint64_t v = negative ? std::uint64_t(-(hz + 1)) + 1 : std::uint64_t(hz);
    // Integer division keeps every hertz: 7040000 becomes "7.040000", the remainder being padded
    // to six digits.
    return (negative ? QStringLiteral("-") : QString()) + QString::number(v / 1000000) + QLatin1Char('.') +
           QStringLiteral("%1").arg(v % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace

const std::vector<ControlBand> &control_bands()
{
    // Each row holds the label, the lowest and highest frequency in hertz, and the frequency used
    // when the band has no remembered one. model_bands picks rows by position, so inserting or
    // reordering entries changes the bands of many models.
    static const std::vector<ControlBand> bands = {
        {QStringLiteral("1.8"), 1'800'000, 2'000'000, 1'908'000},
        {QStringLiteral("3.5"), 3'500'000, 4'000'000, 3'520'000},
        {QStringLiteral("7"), 7'000'000, 7'300'000, 7'040'000},
        {QStringLiteral("10"), 10'100'000, 10'150'000, 10'130'000},
        {QStringLiteral("14"), 14'000'000, 14'350'000, 14'080'000},
        {QStringLiteral("18"), 18'068'000, 18'168'000, 18'100'000},
        {QStringLiteral("21"), 21'000'000, 21'450'000, 21'080'000},
        {QStringLiteral("24"), 24'890'000, 24'990'000, 24'920'000},
        {QStringLiteral("28"), 28'000'000, 29'700'000, 28'080'000},
        {QStringLiteral("50"), 50'000'000, 54'000'000, 50'200'000},
        {QStringLiteral("144"), 144'000'000, 148'000'000, 144'100'000},
        {QStringLiteral("430"), 430'000'000, 450'000'000, 430'100'000},
        {QStringLiteral("1.2G"), 1'240'000'000, 1'300'000'000, 1'296'100'000},
        {QStringLiteral("2.4G"), 2'400'000'000, 2'450'000'000, 2'400'100'000},
        {QStringLiteral("5.6G"), 5'650'000'000, 5'850'000'000, 5'760'100'000},
        {QStringLiteral("10G"), 10'000'000'000, 10'500'000'000, 10'450'100'000},
    };
    return bands;
}

// The first matching test decides. Models not named here get rows 1 to 10, which is 1.8 to 50 MHz.
std::vector<ControlBand> model_bands(const QString &model)
{
    if (in(model, {"FT-817 / FT-817ND", "FT-818ND", "FT-857 / FT-857D", "IC-706MkIIG", "IC-7000"}))
        return rows(1, 12);
    if (in(model, {"IC-706", "IC-706MkII", "IC-746", "IC-7400 / IC-746PRO"}))
        return rows(1, 11);
    if (in(model, {"IC-910 / IC-910H", "IC-970"}))
        return rows(11, 13);
    if (in(model, {"IC-820H", "IC-821H"}))
        return rows(11, 12);
    if (in(model, {"IC-271", "IC-275"}))
        return rows(11, 11);
    if (in(model, {"IC-471", "IC-475"}))
        return rows(12, 12);
    if (in(model, {"IC-1275"}))
        return rows(13, 13);
    // An empty list means no band rows at all; frequency_limit then falls back to a fixed edge for
    // these models if they are among its older ones.
    if (in(model, {"IC-375", "IC-575"}))
        return {};
    if (model == QLatin1String("IC-905"))
        return rows(11, 16);
    if (model == QLatin1String("IC-9700"))
        return rows(11, 13);
    if (in(model, {"IC-705", "IC-7100", "FT-991 / FT-991A", "FTX-1"}))
        return rows(1, 12);
    if (model == OTHER_ICOM)
        return rows(1, 16);
    return rows(1, 10);
}

// Returns the first frequency that is too high, so the limit itself is already refused. A limit of
// 470'000'001 therefore still admits exactly 470 MHz, while 60'000'000 excludes 60 MHz.
std::int64_t frequency_limit(const QString &model)
{
    const std::vector<ControlBand> bands = model_bands(model);
    std::int64_t limit = 60'000'000;
    if (model == QLatin1String("IC-905") || model == OTHER_ICOM)
        limit = 15'000'000'000;
    else if (model == QLatin1String("IC-9700"))
        limit = 1'500'000'000;
    else if (bands.size() > 10)
        limit = 470'000'001;
    const bool older = std::find(ICOM_EXTERNAL_AUDIO.begin(), ICOM_EXTERNAL_AUDIO.end(), model) !=
                           ICOM_EXTERNAL_AUDIO.end() ||
                       std::find(ICOM_EXTERNAL_PTT.begin(), ICOM_EXTERNAL_PTT.end(), model) !=
                           ICOM_EXTERNAL_PTT.end() ||
                       CAT_CABLE_MODELS.count(model) > 0;
    // For models in one of these three lists the limit follows the highest band edge and replaces
    // whatever was chosen above.
    if (older) {
        std::int64_t edge = model == QLatin1String("IC-375") ? 220'000'000 : 60'000'000;
        if (!bands.empty()) {
            // Starting from zero matters: with rows 1 to 10 the highest edge is 54 MHz and the
            // limit 54'000'001, whereas keeping the initial 60 MHz would admit frequencies above
            // the last band.
            edge = 0;
            for (const ControlBand &row : bands)
                edge = std::max(edge, row.high);
        }
        limit = edge + 1;
    }
    return limit;
}

bool frequency_allowed(const QString &model, std::int64_t hz)
{
    // The lower bound of 100 kHz is included. The extreme values that parse_exact_mhz returns for
    // huge numbers fail one side or the other of this test.
    return hz >= 100'000 && hz < frequency_limit(model);
}

QStringList mode_list(const QString &model, const QString &tx_method)
{
    // The FSK method is tested first, so it decides the list for Hamlib and Icom models alike. An
    // empty result means there are no modes to offer.
    if (tx_method == RadioSettings::FSK)
        return fsk_models::modes_for(model);
    if (is_hamlib_model(model))
        return HamlibController(model).operating_modes();
    if (model.startsWith(QLatin1String("IC-")) || model == OTHER_ICOM)
        return ToneSettings::DATA_MODES;
    return {};
}

bool is_yaesu_model(const QString &model)
{
    // The prefix also takes in "FTX-1", but the name alone is not enough: the model must be a
    // Hamlib one too.
    return is_hamlib_model(model) && model.startsWith(QLatin1String("FT"));
}

// Works on the decimal digits and never on a floating-point value, so no hertz is lost to
// rounding. "14.08" becomes the digits 1408 with scale 6 - 2 = 4, giving 14'080'000. No value is
// returned for text that is not a number or not a whole number of hertz.
std::optional<std::int64_t> parse_exact_mhz(const QString &input)
{
    // Accepts "7", "7.", "7.04" and ".5", each with an optional sign and exponent. A fraction
    // without leading digits lands in group 4, any other in group 3.
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)(?:(\\d+)(?:\\.(\\d*))?|\\.(\\d+))(?:[eE]([+-]?\\d+))?$"));
    const QRegularExpressionMatch m = number.match(input.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const bool negative = m.captured(1) == QLatin1String("-");
    QString whole = m.captured(2);
    QString fraction = m.captured(4).isEmpty() ? m.captured(3) : m.captured(4);
    bool ok = true;
    const qlonglong exponent_value = m.captured(5).isEmpty() ? 0 : m.captured(5).toLongLong(&ok);
    // An exponent too long for the conversion, or beyond 1000 either way, is refused before it
    // enters the scale.
    if (!ok || exponent_value > 1000 || exponent_value < -1000)
        return std::nullopt;
    QString digits = whole + fraction;
    long long scale = 6 + exponent_value - fraction.size();
    // Drop leading zeros; trailing zeros move into the scale.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // This must come before the test for a negative scale. "7.0400000" starts as 70400000 with
    // scale -1; dropping five zeros gives 704 with scale 4, which is a valid 7'040'000.
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0'))) {
        digits.chop(1);
        ++scale;
    }
    // Zero is a readable number, so it is returned as a value and left to the range check to
    // refuse.
    if (digits == QLatin1String("0") || digits.isEmpty())
        return std::int64_t(0);
    if (scale < 0)
        return std::nullopt;  // not a whole number of hertz
    // Far beyond any radio: held at the largest value, which every range
    // check refuses.
    if (digits.size() + scale > 18)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    // At most 18 digits remain once the scale is applied, so neither the conversion nor the
    // multiplication can overflow.
    std::int64_t value = digits.toLongLong();
    for (long long i = 0; i < scale; ++i)
        value *= 10;
    return negative ? -value : value;
}

// ---- knob ---------------------------------------------------------------------

std::optional<double> JogDialModel::pointer_angle(double dx, double dy)
{
    // Close to the centre a tiny movement swings the angle widely, so no angle is reported there.
    if (std::hypot(dx, dy) < DEAD_ZONE)
        return std::nullopt;
    // Screen y grows downwards, hence the minus sign. Zero is straight up and clockwise is
    // positive: a pointer to the right gives 90, one to the left -90.
    return std::atan2(dx, -dy) * 180.0 / std::numbers::pi;
}

void JogDialModel::press(std::optional<double> pointer)
{
    last = pointer;
    // A part step left over from the previous drag must not count towards this one.
    remainder = 0.0;
}

int JogDialModel::move(std::optional<double> pointer)
{
    if (!pointer) {
        // Crossing the centre drops the reference angle. The next valid position only sets a new
        // one, so the dial does not jump by the angle skipped in between.
        last.reset();
        return 0;
    }
    if (!last) {
        last = pointer;
        return 0;
    }
    // Takes the shorter way round across the 180 degree seam. From 170 to -170 the sum is -160,
    // raised to 200 and lowered by 180 to give a turn of 20, not -340.
    double delta = std::fmod(*pointer - *last + 180.0, 360.0);
    if (delta < 0)
        delta += 360.0;
    delta -= 180.0;
    last = pointer;
    angle += delta;
    remainder += delta;
    // Truncation goes towards zero in both directions, and what is left is kept, so a slow drag
    // adds up to the same number of steps as a fast one.
    const int n = int(std::trunc(remainder / DEGREES_PER_STEP));
    remainder -= DEGREES_PER_STEP * n;
    return n;
}

int JogDialModel::wheel(int angle_delta)
{
    // A wheel notch is 120 units. Finer devices send less, so fractions accumulate: four events of
    // 30 make one step. Positive deltas count downwards unless the wheel is reversed.
    wheel_remainder += (angle_delta / 120.0) * (wheel_reverse ? 1.0 : -1.0);
    const int n = int(std::trunc(wheel_remainder));
    wheel_remainder -= n;
    return turn(n);
}

int JogDialModel::turn(int n)
{
    if (n != 0)
        angle += DEGREES_PER_STEP * n;
    return n;
}

void JogDialModel::set_reverse(bool reverse)
{
    wheel_reverse = reverse;
    // A fraction collected in the old direction would otherwise distort the first notch in the new
    // one.
    wheel_remainder = 0.0;
}

// ---- antenna tuner ---------------------------------------------------------------

bool run_tuner_sequence(CIVController &controller, bool icom, const TunerClock &clock)
{
    // Stays false on every way out except a tuner reading of 1 at the end, and while it is false
    // stop_tuner is called before leaving. That covers a refused start, a cancel, a reading of 0
    // and an exception.
    bool completed = false;
    bool result = false;
    try {
        if (controller.start_tuner()) {
            const double start = clock.now();
            const double deadline = start + TUNER_LIMIT_S;
            bool activity = false;
            for (;;) {
                // The wait reports true when the cancel event was set during it, so a cancel ends
                // the pause early. The controller's own event is checked as well, for a
                // disconnect.
                if (clock.wait(TUNER_POLL_S) || controller.cancel.is_set())
                    break;
                const std::optional<int> tuner = controller.read_tuner();
                const std::optional<bool> transmitting = controller.read_transmitting();
                // Once seen, activity stays set, because the tuner may be idle again at the next
                // poll.
                activity = activity || tuner == 2 || transmitting == true;
                const double elapsed = clock.now() - start;
                // An idle reading right after the start may simply mean that tuning has not begun,
                // so activity must have been seen first. Other radios than Icom may also finish
                // without it once TUNER_QUIET_S has passed. An unanswered transmit reading never
                // counts as finished.
                if ((activity || (!icom && elapsed >= TUNER_QUIET_S)) && (tuner == 0 || tuner == 1) &&
                    transmitting == false) {
                    completed = tuner == 1;
                    result = completed;
                    break;
                }
                // For an Icom radio, silence for this long is an error and not a result, so it
                // ends the run well apart from the general deadline below.
                if (icom && !activity && elapsed >= TUNER_ACTIVITY_S)
                    throw Error("ui.1821e9b13d42641e");
                // Tested after the readings, so a tune that ends in the last poll is still
                // accepted.
                if (clock.now() >= deadline)
                    throw Error("ui.e6bb676bdf822e31");
            }
        }
    } catch (...) {
        if (!completed)
            controller.stop_tuner();
        throw;
    }
    if (!completed)
        controller.stop_tuner();
    return result;
}

// ---- panel -------------------------------------------------------------------------

ControlPanel::ControlPanel(ControlHost &host, StationState &state, StatusSink &status, QObject *parent,
                           std::function<double()> clock)
    : QObject(parent), host_(host), state_(state), status_(status), clock_(clock ? std::move(clock) : std::function<double()>(monotonic_now))
{
    // The pause between tuner polls is a wait on the cancel event, which lets cancel_tuner
    // interrupt it. The clock shares ownership of the event with the panel.
    tuner_clock_ = [](std::shared_ptr<CancelEvent> cancel) {
        return TunerClock{monotonic_now, [cancel](double seconds) { return cancel->wait(seconds); }};
    };
    timer = new QTimer(this);
    timer->setInterval(TICK_MS);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, guarded([this] { tick(); }));
    timer->start();
    refresh_enabled();
}

ControlPanel::~ControlPanel() = default;

QString ControlPanel::model() const
{
    return host_.radio_settings().model;
}

QString ControlPanel::tx_method() const
{
    return host_.radio_settings().tx_method;
}

// Decides whether the panel may send anything at this moment. Requests call it afresh, while
// is_ready_ holds the answer from the last refresh_enabled and can be older.
bool ControlPanel::ready() const
{
    const std::shared_ptr<CIVController> radio = host_.controller();
    if (!radio || radio->manual)
        return false;
    return !state_.antenna_tuning() && state_.connected() && !state_.closing() && !state_.transmitting() &&
           !state_.auto_cq_active() && !host_.send_queued();
}

bool ControlPanel::hamlib_layout() const
{
    return band_profile_ && is_hamlib_model(*band_profile_);
}

bool ControlPanel::icom_backend() const
{
    const std::shared_ptr<CIVController> radio = host_.controller();
    // The exact type is compared on purpose of the result: a HamlibController is also a
    // CIVController, so a dynamic_cast would succeed for it too.
    return radio && typeid(*radio) == typeid(CIVController);
}

std::optional<bool> ControlPanel::switch_state(const QString &button) const
{
    // No value means unknown, both when the panel is not ready and when the radio has not
    // answered, and is different from switched off.
    if (!is_ready_)
        return std::nullopt;
    const QString key = button == QLatin1String("NOTCH") ? notch_feature_ : button;
    const auto it = feature_states.find(key);
    return it == feature_states.end() ? std::nullopt : it->second;
}

void ControlPanel::set_note(const QString &text)
{
    note_ = text;
}

// Brings everything derived from the settings, connection and station state up to date, then
// announces it through observe_frequency. The order matters: readiness is worked out before the
// parts that depend on it, and a change of controller clears old readings before the notices and
// the tuner button use them.
void ControlPanel::refresh_enabled()
{
    const QString current_model = model();
    if (!band_profile_ || *band_profile_ != current_model) {
        band_profile_ = current_model;
        bands_ = model_bands(current_model);
    }
    is_ready_ = ready();
    rit_enabled_ = is_ready_ && host_.rit_has_state();
    const std::shared_ptr<CIVController> radio = host_.controller();
    // The pointer serves only to notice another controller. Readings and queued requests belonged
    // to the previous one, so all are dropped before they can be shown for, or sent to, the new
    // radio. Zeroing last_poll makes a fresh reading due.
    if (radio.get() != controller) {
        controller = radio.get();
        state_observed = false;
        feature_states.clear();
        filter_known = false;
        filter_state_.reset();
        tuner_known = false;
        tuner_state.reset();
        pending.reset();
        target.reset();
        feature_pending.reset();
        mode_pending.reset();
        tuner_pending = false;
        mode_observed.reset();
        last_poll = 0.0;
    }
    if (current_model == RadioSettings::MANUAL_MODEL) {
        notice_ = ravelk::tr("v117.manual_note");
        state_observed = false;
    } else if (!state_.connected()) {
        notice_ = ravelk::tr("v115fix2.control_connect");
        state_observed = false;
    } else if (!state_observed) {
        notice_ = ravelk::tr("v115fix2.control_loading");
    } else {
        notice_.clear();
    }
    const auto profile = std::make_pair(current_model, tx_method());
    // The list depends on both model and transmit method, so it is rebuilt only when one of them
    // changes; a queued mode may not exist in the new list and is discarded.
    if (!mode_profile || *mode_profile != profile) {
        mode_profile = profile;
        mode_observed.reset();
        mode_pending.reset();
        modes_ = mode_list(profile.first, profile.second);
    }
    // Requests are not saved up for later. If the panel stops being ready, for instance because a
    // transmission begins, they are gone when it is ready again.
    if (!is_ready_) {
        pending.reset();
        target.reset();
        feature_pending.reset();
        mode_pending.reset();
        tuner_pending = false;
    }
    const bool tuning = state_.antenna_tuning();
    if (!is_ready_ || tuning) {
        tune_enabled_ = false;
    } else if (icom_backend()) {
        // An unknown tuner state also passes this test, so an Icom radio can be tuned before its
        // first tuner reading. The other radios need a reading of 0 or 1 and a frequency from 1.8
        // to 54 MHz.
        tune_enabled_ = tuner_state != 2;
    } else {
        const std::optional<std::int64_t> hz = host_.current_freq_hz();
        tune_enabled_ = tuner_known && (tuner_state == 0 || tuner_state == 1) && hz && *hz >= 1'800'000 &&
                        *hz <= 54'000'000;
    }
    // During a tune the panel is not ready either, but the tuning note has to remain visible.
    if (!is_ready_ && !tuning)
        set_note(ravelk::tr("ui.39a12d42fe510ae2"));
    observe_frequency(host_.current_freq_hz());
}

void ControlPanel::observe_frequency(std::optional<std::int64_t> hz)
{
    // Zero stands for no reading and is shown as unknown.
    if (hz && *hz == 0)
        hz.reset();
    shown_hz_ = hz;
    // While a change is outstanding the reading may still be the old frequency, so nothing is
    // remembered. Otherwise a reading of 7'025'000 is kept for band 7 of this model, and
    // request_band returns there instead of to 7'040'000.
    if (hz && !target) {
        const QString current_model = band_profile_.value_or(QString());
        for (const ControlBand &row : bands_)
            if (*hz >= row.low && *hz <= row.high)
                band_memory[{current_model, row.label}] = *hz;
    }
    emit refreshed();
}

void ControlPanel::request_frequency(std::int64_t hz)
{
    if (!ready())
        return;
    if (!frequency_allowed(model(), hz)) {
        set_note(ravelk::tr("ui.5776314a7a73952e"));
    } else {
        // Only queued here; tick does the sending. pending is emptied when a job takes it, while
        // target lasts until the result is in, so the wanted frequency is known in between. A
        // newer request simply replaces both.
        pending = hz;
        target = hz;
        set_note(ravelk::tr("ui.0e2faf3986020c5e") + mhz_text(hz) + QStringLiteral(" MHz"));
    }
    emit refreshed();
}

bool ControlPanel::apply_frequency(const QString &text)
{
    const std::optional<std::int64_t> hz = parse_exact_mhz(text);
    if (!hz) {
        set_note(ravelk::tr("ui.db2b6b64c0d82af8"));
        emit refreshed();
        return false;
    }
    request_frequency(*hz);
    // True means the text was readable, not that the frequency was accepted: "0" gives true
    // although request_frequency refuses it.
    return true;
}

void ControlPanel::nudge(int steps)
{
    // Steps build on the wanted frequency and not on the last reading. Three quick single steps of
    // 100 Hz from 14'080'000 end at 14'080'300, even if the radio has not answered yet.
    const std::optional<std::int64_t> base = target ? target : host_.current_freq_hz();
    if (!base || *base == 0)
        return;
    request_frequency(*base + std::int64_t(steps) * step_hz_);
}

void ControlPanel::request_band(const ControlBand &band)
{
    const auto it = band_memory.find({band_profile_.value_or(QString()), band.label});
    request_frequency(it != band_memory.end() ? it->second : band.preset);
}

void ControlPanel::toggle_feature(const QString &name)
{
    if (ready()) {
        const QString key = name == QLatin1String("NOTCH") ? notch_feature_ : name;
        const auto it = feature_states.find(key);
        // Without a known state there is no opposite to switch to, so the click has no effect.
        // Features, filter and narrow share one slot, and the latest request wins.
        if (it != feature_states.end() && it->second)
            feature_pending = FeatureRequest{key, !*it->second, 0, std::nullopt};
    }
    refresh_enabled();
}

void ControlPanel::request_filter(int value)
{
    if (ready() && filter_state_) {
        const auto &options = filter_state_->options;
        // Only a width the radio offered in its last filter reading is accepted. That reading
        // travels with the request, so the worker does not touch filter_state_.
        if (std::any_of(options.begin(), options.end(), [value](const auto &o) { return o.first == value; }))
            feature_pending = FeatureRequest{QStringLiteral("FILTER"), false, value, filter_state_};
    }
    refresh_enabled();
}

void ControlPanel::request_narrow()
{
    if (ready() && filter_state_ && filter_state_->narrow)
        feature_pending = FeatureRequest{QStringLiteral("NARROW"), !*filter_state_->narrow, 0, filter_state_};
    refresh_enabled();
}

void ControlPanel::request_mode(const QString &mode)
{
    if (ready() && !mode.isEmpty()) {
        // A mode chosen directly is not tied to a frequency. request_external calls this method
        // too and sets the flag again afterwards.
        linked_mode = false;
        mode_pending = mode;
        set_note(ravelk::tr("ui.06af9f6052b03d15") + mode);
    }
    refresh_enabled();
}

void ControlPanel::hidden()
{
    pending.reset();
    target.reset();
    feature_pending.reset();
    mode_pending.reset();
    linked_mode = false;
    tuner_pending = false;
}

void ControlPanel::shown()
{
    // Makes a reading due at the next tick instead of waiting out the idle interval.
    last_poll = 0.0;
    refresh_enabled();
}

void ControlPanel::request_external(std::int64_t hz, const std::optional<QString> &linked)
{
    // Refreshing first matters: if the controller has changed, the refresh empties the queue, and
    // doing that after queuing would throw this request away.
    refresh_enabled();
    request_frequency(hz);
    if (!pending)
        return;
    if (!linked) {
        // A frequency without a linked mode withdraws a linked mode still waiting from an earlier
        // call, but leaves one the operator picked.
        if (linked_mode) {
            mode_pending.reset();
            linked_mode = false;
        }
    } else {
        request_mode(*linked);
        linked_mode = true;
    }
    // Lets tick send this frequency even while the panel is hidden.
    external_frequency = true;
    tick();
}

bool ControlPanel::has_requests() const
{
    return pending || feature_pending || mode_pending;
}

void ControlPanel::drop_requests(bool all)
{
    pending.reset();
    target.reset();
    feature_pending.reset();
    if (all) {
        // A queued mode survives a partial drop, together with its linked flag.
        mode_pending.reset();
        linked_mode = false;
    }
}

void ControlPanel::cancel_tuner()
{
    // Only sets the event. The worker notices it, stops the tuner and reports through tuner_done.
    if (tuner_cancel)
        tuner_cancel->set();
}

void ControlPanel::tick()
{
    refresh_enabled();
    const bool shown = visible_ && visible_();
    if (!(shown || (external_frequency && pending)))
        return;
    // One conversation with the radio at a time. While another job, RIT or the frequency poll is
    // busy, the requests stay queued for a later tick.
    if (!ready() || busy_ || host_.rit_busy() || host_.polling())
        return;
    external_frequency = false;
    const std::shared_ptr<CIVController> radio = host_.controller();
    const int generation = state_.connection_generation();
    // The worker gets copies and the queue is emptied before it starts, so anything requested
    // while it runs waits for the next job and is not lost. target is left set on purpose of nudge
    // and observe_frequency.
    const std::optional<std::int64_t> hz = pending;
    const std::optional<FeatureRequest> feature = feature_pending;
    const std::optional<QString> mode = mode_pending;
    const bool linked = linked_mode;
    pending.reset();
    feature_pending.reset();
    mode_pending.reset();
    linked_mode = false;
    const double now = clock_();
    // With nothing to send, the radio is read only once per idle interval.
    if (!hz && !feature && !mode && now - last_poll < IDLE_POLL_S)
        return;
    busy_ = true;
    last_poll = now;
    const bool carried_linked = mode && linked;
    job_ = start_background_job(
        this, QStringLiteral("Control panel"),
        [radio, hz, feature, mode, linked]() -> ControlRead {
            ControlRead r;
            if (hz)
                r.ok = radio->set_frequency(*hz);
            if (mode) {
                const bool written = linked ? radio->set_linked_mode(*mode) : radio->set_operating_mode(*mode);
                // A refused frequency does not hold back the mode or feature; the failure is kept
                // in ok and reported at the end.
                r.ok = r.ok && written;
            }
            if (feature) {
                bool written = false;
                if (feature->name == QLatin1String("FILTER")) {
                    written = radio->set_filter(feature->filter_value, feature->record);
                } else if (feature->name == QLatin1String("NARROW")) {
                    // Narrow exists only on Hamlib radios. For any other controller nothing is
                    // sent and the request counts as failed.
                    if (auto *hamlib = dynamic_cast<HamlibController *>(radio.get()))
                        written = hamlib->set_narrow(feature->on, feature->record);
                } else {
                    written = radio->set_feature(feature->name, feature->on);
                }
                r.ok = r.ok && written;
            }
            r.frequency = radio->read_frequency();
            // A radio that did not answer the frequency read would let every
            // further read run into its time-out as well, holding back the
            // frequency poll that notices the lost radio: the job ends here
            // and the states keep their earlier values.
            if (!r.frequency)
                return r;
            // Cancel is tested between the readings, so a disconnect does not have to wait for the
            // whole series.
            if (!radio->cancel.is_set())
                r.mode = radio->read_operating_mode();
            // After a frequency change these readings are skipped, which keeps the job short while
            // the operator is tuning; job_done then leaves the earlier values in place.
            if (!hz) {
                for (const char *name : {"NB", "NR", "AN", "MN"}) {
                    if (radio->cancel.is_set())
                        break;
                    r.features[QString::fromLatin1(name)] = radio->read_feature(QString::fromLatin1(name));
                }
                if (!radio->cancel.is_set()) {
                    // Separates not having asked from having asked without an answer: the first
                    // keeps the old filter, the second makes it unknown.
                    r.filter_read = true;
                    r.filter = radio->read_filter();
                }
                if (!radio->cancel.is_set()) {
                    r.tuner_read = true;
                    r.tuner = radio->read_tuner();
                }
            }
            return r;
        },
        [this, radio, generation, carried_linked](std::optional<ControlRead> result, std::exception_ptr error) {
            try {
                job_done(radio, generation, carried_linked, std::move(result), error);
            } catch (...) {
                diagnostics::report_unhandled(std::current_exception());
            }
        });
}

void ControlPanel::job_done(const std::shared_ptr<CIVController> &radio, int generation, bool carried_linked_mode,
                            std::optional<ControlRead> result, std::exception_ptr error)
{
    // Cleared before the stale check, since a result that is thrown away must still free the panel
    // for the next job.
    busy_ = false;
    // After a reconnect or a change of radio the result describes a connection that is gone, so it
    // is ignored.
    if (state_.connection_generation() != generation || host_.controller() != radio)
        return;
    bool failed = false;
    if (error || !result) {
        failed = true;
        // After an error none of the earlier readings can be relied on, so everything becomes
        // unknown and the switches lose their state.
        state_observed = false;
        feature_states.clear();
        filter_known = false;
        filter_state_.reset();
        tuner_known = false;
        tuner_state.reset();
        target.reset();
        const QString text = error ? error_text(error) : QStringLiteral("?");
        set_note(ravelk::tr("ui.4054f3e49958ddf8") + text);
        host_.radio_observed(std::nullopt, error);
    } else {
        const ControlRead &r = *result;
        bool any_known = false;
        for (const auto &[name, value] : r.features) {
            // Only features that were read are replaced. One that was asked but gave no answer
            // becomes unknown.
            feature_states[name] = value;
            any_known = any_known || value.has_value();
        }
        if (r.filter_read) {
            filter_known = true;
            filter_state_ = r.filter;
            any_known = any_known || r.filter.has_value();
        }
        if (r.tuner_read) {
            tuner_known = true;
            tuner_state = r.tuner;
            any_known = any_known || r.tuner.has_value();
        }
        state_observed = r.frequency.has_value() || r.mode.has_value() || any_known;
        mode_observed = r.mode;
        // If another frequency was queued while the job ran, target already holds that newer value
        // and must stay for nudge to build on.
        if (!pending)
            target.reset();
        host_.radio_observed(r.frequency, nullptr);
        failed = !r.ok;
        set_note(r.ok ? ravelk::tr("ui.828aa53324192553") : ravelk::tr("ui.a2401055106afc5f"));
    }
    // A linked mode is requested from outside the panel, which may be hidden, so its failure is
    // also shown in the status display.
    if (carried_linked_mode && failed)
        status_.show_status(note_, 10000);
    refresh_enabled();
    if (tuner_pending) {
        // Cleared before the call, because request_tuner sets it again if it has to wait once
        // more. The refresh above has already dropped it if the panel is no longer ready.
        tuner_pending = false;
        request_tuner();
    }
}

void ControlPanel::request_tuner()
{
    if (host_.rit_busy()) {
        // RIT is using the radio; the request tries again shortly and checks all conditions anew
        // then.
        QTimer::singleShot(RIT_RETRY_MS, this, guarded([this] { request_tuner(); }));
        return;
    }
    refresh_enabled();
    if (!tune_enabled_ || !is_ready_)
        return;
    if (busy_) {
        // A running job cannot be interrupted, so the wish is noted and job_done starts the tune.
        tuner_pending = true;
        set_note(ravelk::tr("ui.eec3cb581b101afa"));
        emit refreshed();
        return;
    }
    const std::shared_ptr<CIVController> radio = host_.controller();
    const int generation = state_.connection_generation();
    // Each run gets its own event, so a cancel meant for an earlier tune cannot end this one.
    tuner_cancel = std::make_shared<CancelEvent>();
    const bool icom = icom_backend();
    const TunerClock clock = tuner_clock_(tuner_cancel);
    // Set before the job starts: from here ready() is false, and tick sends nothing to the radio
    // until the tune is over.
    state_.set_antenna_tuning(true);
    busy_ = true;
    host_.set_radio_controls();
    set_note(ravelk::tr("ui.2a12d708b06594dd"));
    emit refreshed();
    job_ = start_background_job(
        this, QStringLiteral("Antenna tuner"), [radio, icom, clock]() -> bool { return run_tuner_sequence(*radio, icom, clock); },
        [this, radio, generation](std::optional<bool> result, std::exception_ptr error) {
            try {
                tuner_done(radio, generation, result, error);
            } catch (...) {
                diagnostics::report_unhandled(std::current_exception());
            }
        });
}

void ControlPanel::tuner_done(const std::shared_ptr<CIVController> &radio, int generation, std::optional<bool> result,
                              std::exception_ptr error)
{
    busy_ = false;
    if (state_.connection_generation() != generation || host_.controller() != radio)
        return;
    state_.set_antenna_tuning(false);
    // The tune may have changed the tuner's state, so the old reading is forgotten. On radios
    // other than Icom the button stays disabled until the next poll has read it.
    tuner_known = false;
    tuner_state.reset();
    host_.set_radio_controls();
    if (error)
        set_note(error_text(error));
    else if (result && *result)
        set_note(ravelk::tr("ui.8e2bfd41466d8f6b"));
    else
        set_note(ravelk::tr("ui.81897b9ac633b8ef"));
    // Must follow the clearing of the tuning flag, otherwise ready() would still be false and the
    // controls would stay disabled.
    refresh_enabled();
}

}  // namespace ravelk
