/*
 * Turns level and meter readings into finished views for the receive bar, the transmit bar, the
 * ALC gauge, the SWR and power rows and the zero-power warning. poll has the host run read_meters
 * in a background job; job_done takes the result on the GUI thread, drops it if the situation
 * changed, and stores the rest as timed samples. tx_bar and radio_meters build views from these,
 * and the paint methods hand them to the host. The samples belong to one connection, and
 * ensure_connection clears them when it changes. A transmission begins with tx_started,
 * radio_meters notes its readings while it runs, and hold_tx_meters keeps them on show for a
 * moment afterwards.
 */
#include "station/radio/meters.h"

#include "core/i18n.h"
#include "modem/alc_display.h"
#include "modem/rx_level.h"
#include "rig/radio.h"
#include "rig/radio_meters.h"

#include <algorithm>
#include <cmath>

namespace ravelk {

namespace {

// The names are the keys of all the sample maps, and SWR and PWR in upper case are also the row
// labels.
const QString ALC = QStringLiteral("alc");
const QString SWR = QStringLiteral("swr");
const QString PWR = QStringLiteral("pwr");

constexpr double RX_STALE_SECONDS = 0.75;

double minimum_of(const QString &name)
{
    // A standing wave ratio cannot be below 1.0, while 0.0 is a proper reading for ALC and power.
    return name == SWR ? 1.0 : 0.0;
}

bool is_rtty(const std::optional<QString> &mode)
{
    // No known mode counts as not RTTY, so a failed mode read never confirms FSK.
    return mode && (*mode == QLatin1String("RTTY") || *mode == QLatin1String("RTTY-R"));
}

template <class F>
auto guarded(F read) -> decltype(read())
{
    // Each read is guarded on its own, so a failed SWR read does not cost the power reading. read
    // must return an optional, as nullopt has to convert to its type.
    try {
        return read();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> get(const std::map<QString, double> &values, const QString &name)
{
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

} // namespace

RxBarView rx_bar_view(const LevelDisplay &display)
{
    // Limited to 0 to 4 because it indexes the tables of colours, words and styles, which hold one
    // entry per band.
    const int band = std::clamp(display.band, 0, 4);
    RxBarView view;
    // Rounded first and then limited: 49.5 gives 50, and 100.7 becomes 101 and then 100.
    view.value = std::clamp(int(std::lround(display.percent)), 0, 100);
    view.colour = COLORS[std::size_t(band)];
    view.word = LABELS[std::size_t(band)];
    view.word_colour = TEXT_COLORS[std::size_t(band)];
    // Level blocks arrive fifty times a second: their styles are built once.
    static const auto styles = [] {
        std::array<std::pair<QString, QString>, 5> made;
        for (std::size_t b = 0; b < made.size(); ++b)
            made[b] = {QStringLiteral("QProgressBar::chunk { background: %1; }").arg(COLORS[b]),
                       QStringLiteral("color: %1; font-weight: bold;").arg(TEXT_COLORS[b])};
        return made;
    }();
    view.chunk_style = styles[std::size_t(band)].first;
    view.word_style = styles[std::size_t(band)].second;
    return view;
}

bool rx_level_stale(const LowLevelNotice &notice, double now)
{
    // A level exactly 0.75 s old still counts as current.
    return !notice.last_level || now - *notice.last_level > RX_STALE_SECONDS;
}

TxBarView fsk_tx_bar(bool confirmed)
{
    const QString colour = confirmed ? QStringLiteral("#208341") : QStringLiteral("#a59d92");
    TxBarView view;
    view.heading = QStringLiteral("TX");
    view.maximum = 120;
    // FSK has no level to show, so the bar stays empty and its text and colour carry the message.
    // The word is left empty, which clears the notice beside the bar.
    view.value = 0;
    view.text_visible = true;
    view.text = confirmed ? QStringLiteral("FSK") : QStringLiteral("--");
    view.style = QStringLiteral("QProgressBar { color: %1; background: #fffdf9; border: 1px solid %1; "
                                "text-align: center; font-weight: bold; }")
                     .arg(colour);
    view.word_tooltip = confirmed ? tr(QStringLiteral("v120.fsk_hint")) : QString();
    return view;
}

TxBarView afsk_tx_bar(std::optional<double> alc, double tx_gain, std::optional<double> onset)
{
    TxBarView view;
    view.heading = QStringLiteral("ALC");
    view.maximum = 120;
    // The gain is stored as a fraction and classified in percent: 0.35 becomes 35. The result is
    // used only when there is a finite reading.
    const auto [good, colour] = classify(alc, tx_gain * 100.0, onset);
    if (alc && std::isfinite(*alc)) {
        // Limited while still a double, so that a huge reading cannot overflow the int: 87.9 gives
        // 87 and 130.7 gives 120.
        view.value = int(std::clamp(std::trunc(*alc), 0.0, 120.0));
        view.style = QStringLiteral("QProgressBar { border: 2px solid %1; } QProgressBar::chunk { background: %1; }")
                         .arg(colour);
        view.word = good ? QStringLiteral("Good") : tr(QStringLiteral("ui.0a76a57125387bdf"));
        view.word_style = QStringLiteral("color: %1; font-weight: bold;").arg(colour);
        view.word_tooltip = tr(QStringLiteral("ui.8b75f49df672a1a5"));
    } else {
        // A missing reading is drawn as a grey bar with its own word, so it cannot be taken for a
        // measured ALC of 0.
        view.value = 0;
        view.style = QStringLiteral("QProgressBar { background: #a59d92; border: 1px solid #a59d92; }");
        view.word = tr(QStringLiteral("ui.b6399d5c3631f1e4"));
        view.word_style = QStringLiteral("color: #765d44; font-size: 9pt;");
        view.word_tooltip = tr(QStringLiteral("ui.7d3c34926543670f"));
    }
    return view;
}

MeterReadings read_meters(CIVController &controller, bool fsk, bool transmitting, bool show_swr,
                          bool show_pwr, const std::function<std::optional<QString>()> &engine_fsk_mode)
{
    MeterReadings out;
    if (fsk) {
        // During a transmission the engine knows the mode, and the radio is not asked for it. An
        // empty reader gives no mode.
        if (transmitting)
            out.mode = engine_fsk_mode ? guarded(engine_fsk_mode) : std::nullopt;
        else
            out.mode = guarded([&] { return controller.read_operating_mode(); });
    } else {
        out.alc = guarded([&] { return controller.read_alc(); });
    }
    if (show_swr)
        out.swr = guarded([&] { return controller.read_swr(); });
    if (show_pwr)
        out.pwr = guarded([&] { return controller.read_power(); });
    return out;
}

// ---- Meters ----

bool Meters::transmitting() const
{
    return host_.active_tx_id().has_value() || host_.engine_tx_active();
}

std::optional<Meters::Identity> Meters::current_identity() const
{
    if (!state_.connected())
        return std::nullopt;
    // The address is only compared, never followed. The generation tells two connections apart
    // even when a new controller gets the address of an old one.
    return Identity{host_.controller().get(), state_.connection_generation()};
}

void Meters::ensure_connection()
{
    const auto identity = current_identity();
    // Two missing identities are equal too, so repeated calls while disconnected stop here.
    if (identity == _meter_connection)
        return;
    // The shown readings are dropped only when a known connection is left; everything below is
    // reset on each change, including the first connection.
    if (_meter_connection) {
        main_meters.clear();
        main_alc.reset();
        meter_updated = 0.0;
    }
    _meter_connection = identity;
    _meter_capabilities.clear();
    _meter_samples.clear();
    _meter_last_tx.clear();
    _meter_hold_values.clear();
    _meter_hold_until = 0.0;
    _fsk_mode_observed = {std::nullopt, 0.0};
    _pwr_warning_read.reset();
}

void Meters::poll()
{
    const double now = host_.now();
    const MeterSettings settings = host_.meter_settings();
    const bool fsk = settings.fsk;
    const bool tx = transmitting();
    // An alc_last_poll of 0.0 means no spacing applies. Otherwise it counts from the start of the
    // last job: after a start at 10.0 a call at 10.3 returns and one at 10.5 may start the next.
    if (alc_busy_ || (alc_last_poll != 0.0 && now - alc_last_poll < POLL_SPACING))
        return;
    if (!state_.connected()) {
        main_alc.reset();
        main_meters.clear();
        return;
    }
    // Returns before alc_last_poll is set, so waiting for another user costs no spacing and the
    // next call tries again.
    if (host_.other_radio_user_busy())
        return;
    std::shared_ptr<CIVController> controller = host_.controller();
    if (!controller)
        return;
    // Generation, token, controller and fsk describe the situation at the start; job_done compares
    // them with the situation at the end.
    const int generation = state_.connection_generation();
    const std::optional<int> token = host_.active_tx_id();
    alc_busy_ = true;
    alc_last_poll = now;
    auto reader = host_.engine_fsk_mode_reader();
    // The work gets copies only and does not touch this object, so the meter state stays on the
    // GUI thread and needs no lock. The second function does use this, so the Meters object must
    // still exist when it runs.
    host_.start_meter_job(
        [controller, fsk, tx, settings, reader] {
            return read_meters(*controller, fsk, tx, settings.show_swr, settings.show_pwr, reader);
        },
        [this, controller, generation, token, fsk](std::optional<MeterReadings> readings) {
            job_done(controller, generation, token, fsk, readings);
        });
}

void Meters::job_done(const std::shared_ptr<CIVController> &controller, int generation, std::optional<int> token,
                      bool fsk, const std::optional<MeterReadings> &readings)
{
    // Cleared before any return below; otherwise one failed or outdated job would stop all later
    // polls.
    alc_busy_ = false;
    if (!readings)
        return;
    // A reading taken in receive must not count for a transmission that began meanwhile: a job
    // started without a token and finished under token 7 is dropped. The same goes for a new
    // connection or a changed transmit method.
    if (generation != state_.connection_generation() || token != host_.active_tx_id() ||
        controller != host_.controller() || fsk != host_.meter_settings().fsk)
        return;
    const double now = host_.now();
    ensure_connection();
    // Stored even when the mode could not be read, so a failed read takes back an earlier
    // confirmation.
    if (fsk)
        _fsk_mode_observed = {readings->mode, now};
    const auto power = valid_reading(readings->pwr, minimum_of(PWR));
    // Kept apart from the samples for the zero-power warning: it carries the transmission's token,
    // and one failed read removes it, while a sample outlives failed reads.
    if (power)
        _pwr_warning_read = PowerRead{*power, now, token};
    else
        _pwr_warning_read.reset();
    const std::pair<QString, std::optional<double>> read[] = {
        {ALC, readings->alc}, {SWR, readings->swr}, {PWR, readings->pwr}};
    // A missing or invalid value leaves the older sample in place. With an SWR read at 10.0 and
    // failing at 10.5, the value still enters main_meters at 11.9 but no longer at 12.0.
    for (const auto &[name, value] : read) {
        if (const auto v = valid_reading(value, minimum_of(name)))
            _meter_samples[name] = Sample{*v, now};
    }
    main_meters.clear();
    for (const auto &[name, sample] : _meter_samples) {
        if (now - sample.time < FRESH_SECONDS)
            main_meters[name] = sample.value;
    }
    main_alc = get(main_meters, ALC);
    meter_updated = now;
    // In receive the bar belongs to the receive level and is left alone.
    if (transmitting())
        paint_tx_bar();
    paint_radio_meters();
}

bool Meters::fsk_mode_is_confirmed()
{
    ensure_connection();
    if (!state_.connected() || !host_.meter_settings().fsk)
        return false;
    // While transmitting the engine is asked directly; in receive the last job's answer counts for
    // less than 2 s.
    if (transmitting())
        return is_rtty(host_.engine_fsk_mode());
    return is_rtty(_fsk_mode_observed.first) && host_.now() - _fsk_mode_observed.second < FSK_MODE_SECONDS;
}

void Meters::hold_tx_meters()
{
    ensure_connection();
    const double now = host_.now();
    _meter_hold_values.clear();
    // Age counts from the reading, not from the last painting. When a transmission ends at 21.5,
    // an SWR read at 20.0 is held until 23.5, while one read at 19.4 is dropped.
    for (const auto &[name, sample] : _meter_last_tx) {
        if (now - sample.time < HOLD_SECONDS)
            _meter_hold_values[name] = sample.value;
    }
    _meter_hold_until = state_.connected() && !_meter_hold_values.empty() ? now + HOLD_SECONDS : 0.0;
}

void Meters::tx_started()
{
    _meter_hold_until = 0.0;
    _meter_hold_values.clear();
    _meter_last_tx.clear();
    alc_last_poll = 0.0;
    _meter_tx_started = host_.now();
    // A zero read before this transmission must not raise its warning.
    _pwr_warning_read.reset();
}

TxBarView Meters::tx_bar()
{
    const MeterSettings settings = host_.meter_settings();
    if (settings.fsk)
        return fsk_tx_bar(fsk_mode_is_confirmed());
    return afsk_tx_bar(main_alc, settings.tx_gain, settings.onset);
}

RadioMetersView Meters::radio_meters()
{
    // Building the view also changes state: it notes which meters exist, the last transmit
    // readings and the row text. Without calls during a transmission, hold_tx_meters would have
    // nothing to hold.
    ensure_connection();
    const double now = host_.now();
    const bool connected = state_.connected();
    const bool tx = transmitting();
    const MeterSettings settings = host_.meter_settings();

    std::map<QString, double> fresh;
    if (connected && now - meter_updated < FRESH_SECONDS) {
        for (const auto &[name, value] : main_meters) {
            if (const auto v = valid_reading(value, minimum_of(name)))
                fresh[name] = *v;
        }
    }
    if (connected) {
        // A meter counts as present once it gave a valid reading on this connection. Its row then
        // stays and shows "--" when a value is missing.
        for (const auto &entry : fresh)
            _meter_capabilities.insert(entry.first);
    }
    if (tx) {
        for (const QString &name : {SWR, PWR}) {
            const auto it = fresh.find(name);
            if (it == fresh.end())
                continue;
            const auto sample = _meter_samples.find(name);
            // Keeps the time of the reading, so painting the same value again does not make it
            // look newer.
            _meter_last_tx[name] = Sample{it->second, sample != _meter_samples.end() ? sample->second.time : now};
        }
    }

    RadioMetersView view;
    view.transmitting = tx;
    view.gauge_visible = connected && (settings.fsk || _meter_capabilities.count(ALC));
    if (settings.fsk) {
        view.gauge = RadioMetersView::Gauge::Fsk;
        view.fsk_confirmed = fsk_mode_is_confirmed();
    } else if (const auto alc = get(fresh, ALC)) {
        view.gauge = RadioMetersView::Gauge::Reading;
        view.reading = *alc;
        // The gain matters only while transmitting and is given as 0 in receive.
        view.gain = tx ? settings.tx_gain * 100.0 : 0.0;
        view.onset = settings.onset;
    }

    QStringList rows;
    const std::pair<QString, bool> meters[] = {{SWR, settings.show_swr}, {PWR, settings.show_pwr}};
    for (const auto &[name, shown] : meters) {
        if (!connected || !shown || !_meter_capabilities.count(name))
            continue;
        // While transmitting only fresh values count, and during the hold only held ones. After
        // that power is shown as 0.0, since nothing is sent, but SWR has no meaning and stays
        // empty: "SWR --" above "PWR 0.0".
        std::optional<double> value;
        if (tx)
            value = get(fresh, name);
        else if (now < _meter_hold_until)
            value = get(_meter_hold_values, name);
        else if (name == PWR)
            value = 0.0;
        const QString label = name.toUpper();
        rows << (value ? label + QLatin1Char(' ') + QString::number(*value, 'f', 1) : label + QStringLiteral(" --"));
        if (name == SWR)
            view.swr = value;
    }
    view.rows = rows.join(QLatin1Char('\n'));
    // Compared with the text of the previous call, so a change is reported in one view only.
    view.rows_changed = view.rows != rows_text_;
    rows_text_ = view.rows;
    view.rows_visible = !rows.isEmpty();

    const auto token = host_.active_tx_id();
    // Needs a zero reading from this very transmission, at least 1 s after its start. With a start
    // at 30.0 and a zero read at 31.0 the warning shows until just before 31.75, unless a further
    // zero reading renews it.
    view.warning_visible = !settings.fsk && connected && tx && _meter_tx_started &&
                           now - *_meter_tx_started >= WARNING_AFTER_START && _pwr_warning_read &&
                           _pwr_warning_read->value == 0.0 && now - _pwr_warning_read->time < WARNING_READ_AGE &&
                           _pwr_warning_read->token == token;
    return view;
}

void Meters::paint_tx_bar()
{
    host_.paint_tx_bar(tx_bar());
}

void Meters::paint_radio_meters()
{
    host_.paint_radio_meters(radio_meters());
}

} // namespace ravelk
