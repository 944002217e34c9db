// The sub decoders' sweep, duplicate check and line collection.
#include "station/tools/sub_decoder.h"

#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "logbook/parser.h"
#include "station/window/guarded.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace ravelk {

namespace {

// Spaces, line ends and punctuation must not hide a match between two decoders: "Cq 599-05"
// becomes "CQ59905".
QString letters_digits(const QString &text)
{
    QString out;
    for (QChar c : text.toUpper())
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}

// Returns the smallest gap between a tone of one pair and a tone of the other. Centres can be far
// apart and still clash: at a shift of 170, centres 2210 and 2040 have the tones 2125/2295 and
// 1955/2125, so the result is 0.
double pair_distance(double a, double b, double shift)
{
    const double half = shift / 2.0;
    double best = 1e18;
    for (double x : {a - half, a + half})
        for (double y : {b - half, b + half})
            best = std::min(best, std::abs(x - y));
    return best;
}

}  // namespace

bool valid_position(double centre, int, double main_centre, double shift, std::optional<double> other)
{
    // The limits apply to the tones, so the centre's range shrinks by half a shift: at 170 it is
    // 185 to 3815.
    if (centre < 100.0 + shift / 2.0 || centre > 3900.0 - shift / 2.0)
        return false;
    if (pair_distance(centre, main_centre, shift) < 15.0)
        return false;
    return !(other && pair_distance(centre, *other, shift) < 15.0);
}

SubDecoder::SubDecoder(SubDecodeHost &host, QObject *parent, std::function<double()> clock)
    : QObject(parent), host_(host), clock_(clock ? std::move(clock) : std::function<double()>(monotonic_now))
{
    worker_ = std::make_shared<SubDecodeWorker>(host_.sample_rate(), host_.char_sink());
    const double centre = main_center();
    // Side 0 starts below the main signal and side 1 above it.
    centers_ = {centre - 120.0, centre + 120.0};
    // Kept with its sign, unlike main_shift(), so that refresh() also notices when mark and space
    // swap places.
    last_shift_ = host_.main_space() - host_.main_mark();
    strip_.main_center = centre;
    strip_.shift = main_shift();
    strip_.centers = centers_;
    timer_ = new QTimer(this);
    timer_->setInterval(INTERVALS_MS[0]);
    connect(timer_, &QTimer::timeout, this, guarded([this] { refresh(); }));
    idle_ = new QTimer(this);
    idle_->setInterval(300);
    connect(idle_, &QTimer::timeout, this, guarded([this] { flush_idle(); }));
    configure_all();
}

SubDecoder::~SubDecoder()
{
    host_.detach(worker_);
    worker_->stop();
}

int SubDecoder::refresh_interval_ms() const
{
    return timer_->interval();
}

void SubDecoder::set_visible_source(std::function<bool()> visible)
{
    visible_ = std::move(visible);
}

void SubDecoder::set_auto_sweep(int side, bool on)
{
    auto_sweep_[std::size_t(side)] = on;
}

double SubDecoder::main_center() const
{
    return (host_.main_mark() + host_.main_space()) / 2.0;
}

double SubDecoder::main_shift() const
{
    return std::abs(host_.main_space() - host_.main_mark());
}

// The worker is attached and started before the timers. The direct refresh() fills the strip at
// once instead of after the first interval.
void SubDecoder::shown()
{
    host_.attach(worker_);
    worker_->start();
    timer_->start();
    idle_->start();
    refresh();
}

void SubDecoder::hidden()
{
    timer_->stop();
    idle_->stop();
    host_.detach(worker_);
    worker_->stop();
}

// The signed shift gives the sides the same tone order as the main signal: centre 2000 with shift
// -170 puts mark at 2085 and space at 1915.
void SubDecoder::configure(int side)
{
    const double shift = host_.main_space() - host_.main_mark();
    const ToneSettings tones = host_.tones();
    worker_->configure(side, tones.rtty_baud, centers_[side] - shift / 2.0, centers_[side] + shift / 2.0,
                       tones.invert, host_.squelch());
}

void SubDecoder::configure_all()
{
    configure(0);
    configure(1);
}

// Moves under 2 Hz are ignored, so the worker is not set up again for nothing. On a real move the
// recent text goes, because it came from the old position and would mislead the duplicate check.
void SubDecoder::move(int side, double centre)
{
    if (std::abs(centre - centers_[side]) < 2.0)
        return;
    centers_[side] = centre;
    strip_.centers = centers_;
    sub_recent_[side].clear();
    configure(side);
    emit strip_changed();
    emit labels_changed();
}

// The sweep is switched off first, or a later refresh() could carry the side away from where the
// user put it.
void SubDecoder::manual(int side, double centre)
{
    if (auto_sweep_[side]) {
        auto_sweep_[side] = false;
        emit sweep_changed(side);
    }
    move(side, centre);
}

QString SubDecoder::label(int side) const
{
    return format(ravelk::tr("ui.f6960f43252e458a"), arg(QStringLiteral("offset"), centers_[side] - main_center()));
}

void SubDecoder::refresh()
{
    // 1. Load.
    const std::uint64_t dropped = worker_->dropped();
    // Slowing down is quick and recovery slow: one overloaded pass raises the level, but it takes
    // eight clear passes in a row to lower it. At level 2 (1300 ms) that is about 10 seconds.
    const bool overloaded = dropped != last_dropped_ || worker_->backlog() >= 5;
    last_dropped_ = dropped;
    if (overloaded) {
        load_level_ = std::min(3, load_level_ + 1);
        clear_cycles_ = 0;
    } else if (++clear_cycles_ >= 8) {
        load_level_ = std::max(0, load_level_ - 1);
        clear_cycles_ = 0;
    }
    timer_->setInterval(INTERVALS_MS[std::size_t(load_level_)]);
    // 2. The main signal.
    const double centre = main_center();
    const double shift = main_shift();
    const double signed_shift = host_.main_space() - host_.main_mark();
    // A change of shift or tone order needs new side tones. When only the main centre moves, the
    // sides keep their absolute positions.
    if (signed_shift != last_shift_) {
        last_shift_ = signed_shift;
        configure_all();
    }
    // 3. The strip.
    const auto spectrum = host_.last_spectrum();
    const double width = host_.view_width();
    strip_.main_center = centre;
    strip_.width = width;
    strip_.shift = shift;
    strip_.centers = centers_;
    // Without a new spectrum the strip keeps the previous one.
    if (spectrum) {
        strip_.freqs = spectrum->first;
        strip_.power = spectrum->second;
    }
    emit strip_changed();
    // 4. The labels.
    emit labels_changed();
    // 5. No sweep while transmitting or without a spectrum.
    if (host_.tx_active() || !spectrum)
        return;
    // 6. Sweeps.
    const double now = clock_();
    std::vector<float> freqs, power;
    // The shorter length bounds the loop, in case the two vectors differ in size.
    const int n = std::min(spectrum->first.size(), spectrum->second.size());
    for (int i = 0; i < n; ++i) {
        const float f = spectrum->first[i];
        if (f >= centre - width / 2.0 && f <= centre + width / 2.0) {
            freqs.push_back(f);
            power.push_back(spectrum->second[i]);
        }
    }
    for (int side = 0; side < 2; ++side) {
        if (!auto_sweep_[side])
            continue;
        // A side that printed within the last 1.5 seconds is left on its signal, unless it only
        // repeats the main decoder.
        if (now - last_char_[side] < 1.5 && !duplicate_[side])
            continue;
        // Sweeps also thin out under load: 2.5 seconds apart at level 0, 4.9 at level 3.
        if (now - last_sweep_[side] < 2.5 + 0.8 * load_level_)
            continue;
        const double other = centers_[1 - side];
        std::vector<PairCandidate> candidates = pair_candidates(freqs, power, centre, shift, side, other);
        // Candidates within 50 Hz of the present centre are most likely the same duplicated
        // signal, so choosing one would not help.
        if (duplicate_[side])
            std::erase_if(candidates,
                          [&](const PairCandidate &c) { return std::abs(c.centre - centers_[side]) < 50.0; });
        if (!candidates.empty()) {
            const double distance = std::abs(centers_[side] - centre);
            // Prefers a candidate more than 25 Hz nearer to the main signal than the side is now,
            // else takes the first. With main at 2210 and the side at 2450, 2390 counts as nearer
            // (180 < 215) but 2430 does not (220).
            const auto inner = std::find_if(candidates.begin(), candidates.end(), [&](const PairCandidate &c) {
                return std::abs(c.centre - centre) < distance - 25.0;
            });
            const double target = inner != candidates.end() ? inner->centre : candidates.front().centre;
            if (valid_position(target, side, centre, shift, other)) {
                move(side, target);
                duplicate_[side] = false;
            }
        }
        // Counts as a sweep even when nothing was found, so the next attempt waits the full time
        // too.
        last_sweep_[side] = now;
    }
}

// Line ends become blanks here, and the text is shared, so a new character can make either side a
// duplicate.
void SubDecoder::main_char(const QString &character)
{
    main_last_char_ = clock_();
    main_recent_ += (character == QLatin1String("\r") || character == QLatin1String("\n")) ? QStringLiteral(" ")
                                                                                           : character;
    if (main_recent_.size() > RECENT_LIMIT)
        main_recent_ = main_recent_.right(RECENT_LIMIT);
    detect_duplicate(0);
    detect_duplicate(1);
}

void SubDecoder::detect_duplicate(int side)
{
    // Needs ten letters or digits from both decoders and last characters at most 3 seconds apart.
    // Short or stale text proves nothing.
    const QString sub = letters_digits(sub_recent_[side]);
    const QString main = letters_digits(main_recent_);
    if (std::abs(last_char_[side] - main_last_char_) > 3.0 || sub.size() < 10 || main.size() < 10)
        return;
    // Tested both ways round, because either decoder may lag behind the other. The flag is only
    // set here; refresh() clears it after moving the side.
    if (main.right(100).contains(sub.right(10)) || sub.right(100).contains(main.right(10)))
        duplicate_[side] = true;
}

void SubDecoder::sub_char(int side, const QString &character)
{
    if (!(visible_ && visible_()) || side < 0 || side > 1)
        return;
    // Line ends count as activity too: they also hold off the sweep.
    last_char_[side] = clock_();
    // For a CR LF pair the second character finds an empty buffer, and flush() then emits nothing.
    if (character == QLatin1String("\r") || character == QLatin1String("\n")) {
        flush(side);
        return;
    }
    buffers_[side] += character;
    sub_recent_[side] += character;
    if (sub_recent_[side].size() > RECENT_LIMIT)
        sub_recent_[side] = sub_recent_[side].right(RECENT_LIMIT);
    detect_duplicate(side);
    if (buffers_[side].size() >= LINE_LIMIT)
        flush(side);
}

void SubDecoder::flush_idle()
{
    // Ends a line that got no line end once the side has been silent for 0.9 seconds.
    const double now = clock_();
    for (int side = 0; side < 2; ++side)
        if (!buffers_[side].isEmpty() && now - last_char_[side] > 0.9)
            flush(side);
}

// The buffer is emptied whether or not the line is shown. Fewer than three visible characters are
// dropped and not counted, so the tint still alternates between shown lines: the first is plain,
// the second tinted.
void SubDecoder::flush(int side)
{
    const QString text = buffers_[side].simplified();
    buffers_[side].clear();
    int visible_chars = 0;
    for (QChar c : text)
        if (!c.isSpace())
            ++visible_chars;
    if (visible_chars < 3)
        return;
    ++output_lines_[side];
    emit line_added(side, text, output_lines_[side] % 2 == 0);
}

void SubDecoder::line_clicked(const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return;
    const bool cqww = host_.cqww();
    const ParsedExchange parsed = parse_exchange(text, host_.own_call(), cqww);
    // A line without a recognised callsign leaves the entry as it was.
    if (!parsed.callsign.isEmpty())
        host_.take_call(parsed.callsign);
}

}  // namespace ravelk
