#include "skimmer/ry_skimmer.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "logbook/parser.h"
#include "modem/aids_dsp.h"
#include "modem/fft.h"
#include "skimmer/ry_ja.h"

#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <numeric>

namespace ravelk::ry_skimmer {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Python-style modulo for the decimator's phase.
std::int64_t floor_mod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

// ---- FIRDecimator -----------------------------------------------------------

std::vector<double> lowpass_taps(int factor)
{
    if (factor <= 1)
        return {1.0};
    const int n = 32 * factor + 1;
    const double cutoff = 0.8 / factor;
    const double middle = 16.0 * factor;
    std::vector<double> taps(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double window = 0.54 - 0.46 * std::cos(TWO_PI * k / (n - 1));
        taps[static_cast<std::size_t>(k)] = window * sinc(cutoff * (k - middle));
    }
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (double &t : taps)
        t /= sum;
    return taps;
}

FIRDecimator::FIRDecimator(int given) : factor(std::max(1, given)), taps(lowpass_taps(std::max(1, given)))
{
    const std::size_t m = static_cast<std::size_t>(factor);
    const std::size_t length = ((taps.size() - 1 + m - 1) / m + 1) * m;
    history.assign(factor == 1 ? 0 : length, Complex{});
}

std::vector<Complex> FIRDecimator::feed(std::span<const Complex> data)
{
    if (factor == 1) {
        total += static_cast<std::int64_t>(data.size());
        return {data.begin(), data.end()};
    }
    const std::size_t m = static_cast<std::size_t>(factor);
    const std::size_t first = static_cast<std::size_t>(floor_mod(-total, factor));
    total += static_cast<std::int64_t>(data.size());

    const std::size_t h = history.size();
    std::vector<Complex> joined;
    joined.reserve(h + data.size());
    joined.insert(joined.end(), history.begin(), history.end());
    joined.insert(joined.end(), data.begin(), data.end());

    std::vector<Complex> out;
    if (first < data.size())
        out.reserve((data.size() - first + m - 1) / m);
    const std::size_t ntaps = taps.size();
    for (std::size_t q = first; q < data.size(); q += m) {
        const Complex *x = joined.data() + h + q; // x[-k] is input q - k
        double re = 0.0, im = 0.0;
        for (std::size_t k = 0; k < ntaps; ++k) {
            const Complex v = *(x - k);
            re += taps[k] * v.real();
            im += taps[k] * v.imag();
        }
        out.emplace_back(static_cast<float>(re), static_cast<float>(im));
    }
    history.assign(joined.end() - static_cast<std::ptrdiff_t>(h), joined.end());
    return out;
}

// ---- Channel ----------------------------------------------------------------

int Channel::factor_for(double rate)
{
    const double x = rate / 6000.0;
    double r = std::nearbyint(x); // the default rounding mode: ties to even
    return std::max(1, static_cast<int>(r));
}

Channel::Channel(double offset_hz, double engine_rate, Emit emit_to, bool high)
    : offset(offset_hz), rate(engine_rate), emit_line(std::move(emit_to)), mark_high(high),
      decimator(factor_for(engine_rate)),
      decoder(engine_rate / factor_for(engine_rate), 45.45, high ? MARK_HZ : SPACE_HZ, high ? SPACE_HZ : MARK_HZ,
              false)
{
    decoder.on_char = [this](char ch) { on_char(ch); };
    decoder.on_break = [this] { flush(); };
    decoder.sq_level = 4;
}

void Channel::feed(std::span<const Complex> iq)
{
    if (iq.empty())
        return;
    const double omega = TWO_PI * (MIDDLE_HZ - offset) / rate;
    std::vector<Complex> mixed(iq.size());
    for (std::size_t k = 0; k < iq.size(); ++k) {
        const double angle = phase + omega * static_cast<double>(k);
        const Complex rot(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        mixed[k] = iq[k] * rot;
    }
    phase = std::fmod(phase + omega * static_cast<double>(iq.size()), TWO_PI);
    if (phase < 0)
        phase += TWO_PI;
    const std::vector<Complex> low = decimator.feed(mixed);
    if (low.empty())
        return;
    std::vector<float> audio(low.size());
    std::transform(low.begin(), low.end(), audio.begin(), [](const Complex &c) { return c.real(); });
    decoder.feed(audio.data(), audio.size());
}

void Channel::on_char(char ch)
{
    if (ch == '\r' || ch == '\n') {
        flush();
        return;
    }
    text += QChar::fromLatin1(ch);
    if (text.size() > TEXT_LIMIT)
        text = text.right(TEXT_LIMIT);
}

void Channel::flush()
{
    const QString line = text.simplified();
    text.clear();
    int visible = 0;
    for (QChar c : line)
        if (c != u' ')
            ++visible;
    if (visible < 3)
        return;
    recent = recent.isEmpty() ? line : recent + u' ' + line;
    if (recent.size() > RECENT_LIMIT)
        recent = recent.right(RECENT_LIMIT);
    if (const auto chosen = line_callsign(line))
        call = *chosen;
    if (emit_line)
        emit_line(*this, line);
}

std::optional<QString> line_callsign(const QString &line)
{
    static const QRegularExpression after_de(QStringLiteral("\\bDE\\s+([A-Z0-9/]+)"));
    for (auto it = after_de.globalMatch(line); it.hasNext();) {
        const QString run = it.next().captured(1);
        if (is_callsign(run))
            return run;
    }
    std::optional<QString> only;
    for (auto it = CALL_RE.globalMatch(line); it.hasNext();) {
        const QString found = it.next().captured(1).toUpper();
        if (only && *only != found)
            return std::nullopt;
        only = found;
    }
    return only;
}

// ---- SkimmerEngine ----------------------------------------------------------

SkimmerEngine::SkimmerEngine(EngineOptions options)
    : on_text(std::move(options.on_text)), on_spectrum(std::move(options.on_spectrum)), span(options.span),
      limit(options.limit), mark_high(options.mark_high), ja_only(options.ja_only)
{
}

void SkimmerEngine::reset(std::int64_t new_rate, double new_center)
{
    if (new_rate < 6000 || new_rate > 8000000 || !std::isfinite(new_center))
        throw ValueError("IQ rate/center");
    identity = std::make_pair(new_rate, new_center);
    const int factor = std::max<std::int64_t>(1, new_rate / 96000);
    front = std::make_unique<FIRDecimator>(factor);
    rate = double(new_rate) / factor;
    center = new_center;
    channels.clear();
    fft_buffer.clear();
    total = 0;
    last_scan = 0;
    psd.clear();
}

bool SkimmerEngine::allowed(double mark) const
{
    return !ja_only || ry_ja::ja_pair(mark, mark_high);
}

std::size_t SkimmerEngine::fft_size() const
{
    std::size_t n = 4096;
    while (double(n) < rate / 6.0 && n < 32768)
        n *= 2;
    return n;
}

double SkimmerEngine::reach() const
{
    return std::min(span / 2.0 - 200.0, 0.4 * rate);
}

Channel &SkimmerEngine::make_channel(double offset)
{
    channels.push_back(std::make_unique<Channel>(
        offset, rate, [this](Channel &channel, const QString &line) { _emit(channel, line); }, mark_high));
    return *channels.back();
}

void SkimmerEngine::feed(std::span<const Complex> iq, std::int64_t in_rate, double in_center, bool gap)
{
    if (!identity || identity->first != in_rate || identity->second != in_center || gap)
        reset(in_rate, in_center);
    const std::vector<Complex> block = front->feed(iq);
    if (block.empty())
        return;
    total += static_cast<std::int64_t>(block.size());
    fft_buffer.insert(fft_buffer.end(), block.begin(), block.end());

    const std::size_t n = fft_size();
    if (fft_buffer.size() >= n) {
        std::vector<Complex> frame(fft_buffer.end() - static_cast<std::ptrdiff_t>(n), fft_buffer.end());
        fft_buffer.erase(fft_buffer.begin(), fft_buffer.end() - static_cast<std::ptrdiff_t>(n / 2));
        for (std::size_t k = 0; k < n; ++k) {
            const double w = 0.5 - 0.5 * std::cos(TWO_PI * double(k) / double(n - 1));
            frame[k] *= static_cast<float>(w);
        }
        std::vector<Complex> spectrum(n);
        fft::fft(frame.data(), n, spectrum.data(), true);
        std::vector<double> power(n);
        for (std::size_t i = 0; i < n; ++i)
            power[i] = std::norm(std::complex<double>(spectrum[(i + n / 2) % n]));
        if (psd.size() != n) {
            psd = std::move(power);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                psd[i] = 0.8 * psd[i] + 0.2 * power[i];
        }
        if (double(total - last_scan) >= 0.4 * rate) {
            last_scan = total;
            std::vector<double> freqs(n), db(n);
            for (std::size_t i = 0; i < n; ++i) {
                freqs[i] = (double(i) - double(n / 2)) * rate / double(n);
                db[i] = 10.0 * std::log10(psd[i] + 1e-18);
            }
            if (on_spectrum) {
                const double shown = std::min(span / 2.0, 0.4 * rate);
                std::vector<double> abs_freqs, levels;
                for (std::size_t i = 0; i < n; ++i) {
                    if (std::abs(freqs[i]) <= shown) {
                        abs_freqs.push_back(freqs[i] + center);
                        levels.push_back(db[i]);
                    }
                }
                on_spectrum(abs_freqs, levels, center, std::min(span, 0.8 * rate));
            }
            _scan(freqs, db);
        }
    }

    std::erase_if(channels, [this](const std::unique_ptr<Channel> &c) { return !allowed(mark_for(c->offset)); });
    for (auto &channel : channels)
        channel->feed(block);
}

void SkimmerEngine::_scan(const std::vector<double> &freqs, const std::vector<double> &db)
{
    const double t = now();
    if (db.size() < 3)
        return;
    const double floor = aids_dsp::percentile(db, 40.0);
    const double spacing = rate / double(db.size());
    const double top = *std::max_element(db.begin(), db.end());
    const double threshold = std::max(floor + 10.0, top - 35.0);
    const double limit_hz = reach();

    struct Peak {
        double f, level;
    };
    std::vector<Peak> peaks;
    for (std::size_t i = 1; i + 1 < db.size(); ++i) {
        if (db[i] > db[i - 1] && db[i] >= db[i + 1] && db[i] > threshold && std::abs(freqs[i]) < limit_hz)
            peaks.push_back({freqs[i], db[i]});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.level > b.level; });
    if (peaks.size() > 100)
        peaks.resize(100);

    struct Pair {
        double offset, strength;
    };
    const double tolerance = std::max(12.0, 1.5 * spacing);
    std::vector<Pair> pairs;
    for (const Peak &a : peaks) {
        for (const Peak &b : peaks) {
            const double d = b.f - a.f;
            if (d > 0 && std::abs(d - SHIFT_HZ) <= tolerance && std::abs(a.level - b.level) < 20.0)
                pairs.push_back({(a.f + b.f) / 2.0, std::min(a.level, b.level)});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.strength > b.strength; });

    for (const Pair &pair : pairs) {
        if (!allowed(mark_for(pair.offset)))
            continue;
        auto near = std::find_if(channels.begin(), channels.end(), [&](const std::unique_ptr<Channel> &c) {
            return std::abs(c->offset - pair.offset) < MIN_SPACING_HZ;
        });
        if (near != channels.end()) {
            (*near)->seen = t;
            continue;
        }
        if (static_cast<int>(channels.size()) < limit)
            make_channel(pair.offset).seen = t;
    }
    std::erase_if(channels, [t](const std::unique_ptr<Channel> &c) { return t - c->seen >= EXPIRE_SECONDS; });
}

void SkimmerEngine::add_channel(double hz)
{
    if (!identity || !allowed(hz))
        return;
    const double offset = mark_high ? hz - center - 85.0 : hz - center + 85.0;
    if (std::abs(offset) > reach())
        return;
    if (std::any_of(channels.begin(), channels.end(),
                    [&](const std::unique_ptr<Channel> &c) { return std::abs(c->offset - offset) < MIN_SPACING_HZ; }))
        return;
    if (static_cast<int>(channels.size()) >= limit)
        return;
    make_channel(offset).seen = now() + MANUAL_SECONDS;
}

void SkimmerEngine::_emit(Channel &channel, const QString &line)
{
    const double mark = mark_for(channel.offset);
    if (allowed(mark) && on_text)
        on_text(mark, channel.call, line, channel.recent);
}

// ---- SkimmerWorker ------------------------------------------------------------

SkimmerWorker::SkimmerWorker(EngineOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

SkimmerWorker::~SkimmerWorker()
{
    stop();
}

void SkimmerWorker::start()
{
    if (started_)
        return;
    started_ = true;
    thread_ = diagnostics::start_thread(QStringLiteral("RAVELK-Skimmer"), [shared = shared_] { loop(shared); });
}

void SkimmerWorker::set_block_hook(std::function<void(std::size_t, std::int64_t, double, bool)> hook)
{
    shared_->block_hook = std::move(hook);
}

void SkimmerWorker::offer(ry_iq::IQSpan iq, std::int64_t rate, double center, bool gap)
{
    Shared &s = *shared_;
    if (s.stop.load())
        return;
    if (gap)
        s.dropped.fetch_add(1);
    Block block{std::vector<Complex>(iq.begin(), iq.end()), rate, center, gap};
    {
        std::lock_guard guard(s.queue_lock);
        if (s.queue.size() >= QUEUE_SIZE) {
            s.dropped.fetch_add(1);
            s.pending_gap = true;
            return;
        }
        block.gap = block.gap || s.pending_gap;
        s.pending_gap = false;
        s.queue.push_back(std::move(block));
    }
    s.queue_ready.notify_one();
}

void SkimmerWorker::loop(std::shared_ptr<Shared> shared)
{
    Shared &s = *shared;
    while (!s.stop.load()) {
        Block block;
        {
            std::unique_lock wait(s.queue_lock);
            if (!s.queue_ready.wait_for(wait, std::chrono::milliseconds(100),
                                        [&] { return !s.queue.empty() || s.stop.load(); }))
                continue;
            if (s.stop.load())
                break;
            block = std::move(s.queue.front());
            s.queue.pop_front();
        }
        try {
            std::lock_guard guard(s.lock);
            if (s.block_hook)
                s.block_hook(block.iq.size(), block.rate, block.center, block.gap);
            s.engine.feed(block.iq, block.rate, block.center, block.gap);
            s.channels.store(static_cast<int>(s.engine.channels.size()));
        } catch (const std::exception &e) {
            diagnostics::event("ry_skimmer", QStringLiteral("DSP worker failed"), e);
            {
                std::lock_guard guard(s.error_lock);
                s.error = QString::fromUtf8(e.what());
            }
            s.stop.store(true);
        } catch (...) {
            diagnostics::event("ry_skimmer", QStringLiteral("DSP worker failed"), std::current_exception());
            {
                std::lock_guard guard(s.error_lock);
                s.error = QStringLiteral("DSP worker failed");
            }
            s.stop.store(true);
        }
        s.samples.fetch_add(static_cast<std::int64_t>(block.iq.size()));
    }
    {
        std::lock_guard guard(s.queue_lock);
        s.queue.clear();
    }
    std::lock_guard guard(s.done_lock);
    s.done = true;
    s.done_cv.notify_all();
}

void SkimmerWorker::manual(double hz)
{
    std::lock_guard guard(shared_->lock);
    shared_->engine.add_channel(hz);
    shared_->channels.store(static_cast<int>(shared_->engine.channels.size()));
}

void SkimmerWorker::set_ja_only(bool on)
{
    std::lock_guard guard(shared_->lock);
    shared_->engine.ja_only = on;
}

void SkimmerWorker::stop()
{
    shared_->stop.store(true);
    shared_->queue_ready.notify_all();
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    std::unique_lock wait(shared_->done_lock);
    const bool ended = shared_->done_cv.wait_for(wait, std::chrono::duration<double>(STOP_WAIT_SECONDS),
                                                 [&] { return shared_->done; });
    wait.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach(); // it holds its own share of everything it touches
}

std::int64_t SkimmerWorker::dropped() const
{
    return shared_->dropped.load();
}

std::int64_t SkimmerWorker::samples() const
{
    return shared_->samples.load();
}

std::optional<QString> SkimmerWorker::error() const
{
    std::lock_guard guard(shared_->error_lock);
    return shared_->error;
}

int SkimmerWorker::channel_count() const
{
    return shared_->channels.load();
}

bool SkimmerWorker::stopped() const
{
    return shared_->stop.load();
}

bool SkimmerWorker::finished() const
{
    std::lock_guard guard(shared_->done_lock);
    return shared_->done;
}

// ---- SkimmerHandover ----------------------------------------------------------

bool SkimmerHandover::post(MailMessage message)
{
    std::lock_guard guard(mailbox_lock_);
    if (mailbox_.size() < MAILBOX_SIZE) {
        mailbox_.push_back(std::move(message));
        return true;
    }
    if (message.kind == MailMessage::Kind::Text)
        return false;
    diagnostics::event("ry_skimmer", QStringLiteral("Input error"), message.message);
    mailbox_.pop_front();
    mailbox_.push_back(std::move(message));
    return true;
}

void SkimmerHandover::spectrum(SpectrumItem item)
{
    std::lock_guard guard(spectrum_lock_);
    spectrum_ = std::move(item);
}

SkimmerHandover::Tick SkimmerHandover::drain(const SkimmerWorker *worker)
{
    Tick tick;
    {
        std::lock_guard guard(mailbox_lock_);
        const std::size_t n = std::min(DRAIN_LIMIT, mailbox_.size());
        tick.messages.assign(std::make_move_iterator(mailbox_.begin()),
                             std::make_move_iterator(mailbox_.begin() + static_cast<std::ptrdiff_t>(n)));
        mailbox_.erase(mailbox_.begin(), mailbox_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    {
        std::lock_guard guard(spectrum_lock_);
        tick.spectrum = std::move(spectrum_);
        spectrum_.reset();
    }
    if (worker) {
        if (const auto failure = worker->error()) {
            MailMessage message;
            message.kind = MailMessage::Kind::Error;
            message.message = *failure;
            post(std::move(message));
        }
    }
    return tick;
}

std::size_t SkimmerHandover::waiting() const
{
    std::lock_guard guard(mailbox_lock_);
    return mailbox_.size();
}

std::int64_t SkimmerHandover::begin_run()
{
    const std::int64_t run = generation_.fetch_add(1) + 1;
    std::lock_guard guard(mailbox_lock_);
    mailbox_.clear();
    return run;
}

void SkimmerHandover::end_run()
{
    generation_.fetch_add(1);
}

BoundRun bind_run(const std::shared_ptr<SkimmerHandover> &handover, double span, bool mark_high, bool ja_only)
{
    BoundRun bound;
    bound.run = handover->begin_run();
    const std::int64_t run = bound.run;
    const std::weak_ptr<SkimmerHandover> weak = handover;
    EngineOptions options;
    options.span = span;
    options.mark_high = mark_high;
    options.ja_only = ja_only;
    options.on_text = [weak, run](double mark, const QString &call, const QString &line, const QString &recent) {
        const auto target = weak.lock();
        if (!target || target->generation() != run)
            return;
        MailMessage message;
        message.kind = MailMessage::Kind::Text;
        message.mark = mark;
        message.call = call;
        message.line = line;
        message.recent = recent;
        target->post(std::move(message));
    };
    options.on_spectrum = [weak, run](const std::vector<double> &freqs, const std::vector<double> &db, double centre,
                                      double shown) {
        const auto target = weak.lock();
        if (!target || target->generation() != run)
            return;
        target->spectrum(SpectrumItem{freqs, db, centre, shown});
    };
    bound.worker = std::make_shared<SkimmerWorker>(std::move(options));
    bound.worker->start();
    const std::weak_ptr<SkimmerWorker> worker = bound.worker;
    bound.on_samples = [worker](ry_iq::IQSpan iq, std::int64_t rate, double centre, bool gap) {
        if (const auto w = worker.lock())
            w->offer(iq, rate, centre, gap);
    };
    bound.on_error = [weak, run](const QString &text) {
        const auto target = weak.lock();
        if (!target || target->generation() != run)
            return;
        MailMessage message;
        message.kind = MailMessage::Kind::Error;
        message.message = text;
        target->post(std::move(message));
    };
    return bound;
}

} // namespace ravelk::ry_skimmer
