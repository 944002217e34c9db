#include "links/printer.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/timebase.h"
#include "platform/serial_port.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

// The spool in short: `submit` refuses, in this order, while closing, a test
// while anything waits or prints, without a port, a direction the target
// does not take, an empty text or (ignore_short) one of min_chars characters
// or fewer — none of these counted; then while a problem is set or output is
// off (tests aside), counted as skipped for "full" and "error"; then a text
// over MAX_TEXT, the MAX_BYTES bound or max_jobs, which switches output off
// with problem "full" and counts as skipped. The worker opens the port on
// demand, lets the printer wake for 1.5 s, writes each line with a line
// feed, waits for "OK" in ack mode and pauses line_delay after each line. A
// serial failure of the job being printed switches output off with problem
// "error" and the failure's text; queued jobs stay for the next switch-on.
// Every cancel bumps the generation, which the worker checks before each
// line, between write pieces and in every wait.

namespace ravelk::printer {

Json default_printer() { return PrinterSettings().to_json(); }

Json normalize_settings(const Json &values) { return PrinterSettings::from_json(values).to_json(); }

// ---- Printed form ----------------------------------------------------------

QString port_key(const QString &port)
{
    QString key = port.trimmed();
    if (key.startsWith(QStringLiteral("\\\\.\\")))
        key = key.mid(4);
    if (key.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive))
        key = key.toUpper();
    return key;
}

QString port_key(const Json &port)
{
    if (port.is_null())
        return {};
    if (port.is_string())
        return port_key(QString::fromStdString(port.get_ref<const std::string &>()));
    return port_key(QString::fromStdString(port.dump()));
}

namespace {

bool is_letter(QChar c)
{
    return c.isLetter();
}

// The pieces a line breaks into: runs of blanks, and words, a word ending
// after each hyphen that stands between two letters.
std::vector<QString> chunks_of(const QString &line)
{
    std::vector<QString> chunks;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        qsizetype j = i;
        if (line[i] == QChar(u' ')) {
            while (j < n && line[j] == QChar(u' '))
                ++j;
        } else {
            while (j < n && line[j] != QChar(u' ')) {
                ++j;
                if (line[j - 1] == QChar(u'-') && j - 2 >= i && j < n && is_letter(line[j - 2]) && is_letter(line[j]))
                    break;
            }
        }
        chunks.push_back(line.mid(i, j - i));
        i = j;
    }
    return chunks;
}

bool blank(const QString &chunk)
{
    return !chunk.isEmpty() && chunk[0] == QChar(u' ');
}

} // namespace

std::vector<QString> wrap_line(const QString &line, int width)
{
    width = std::max(width, 1);
    std::vector<QString> chunks = chunks_of(line);
    std::reverse(chunks.begin(), chunks.end());  // taken from the back
    std::vector<QString> lines;
    bool first = true;
    while (!chunks.empty()) {
        std::vector<QString> current;
        qsizetype length = 0;
        // A continuation line does not start with the blanks of its break.
        if (!first && blank(chunks.back()))
            chunks.pop_back();
        first = false;
        while (!chunks.empty() && length + chunks.back().size() <= width) {
            length += chunks.back().size();
            current.push_back(chunks.back());
            chunks.pop_back();
        }
        if (!chunks.empty() && length < width) {
            QString &next = chunks.back();
            if (blank(next)) {
                // A run of blanks that does not fit is the break itself.
                chunks.pop_back();
            } else if (next.size() > width) {
                // A word longer than a line fills what is left of this one.
                const qsizetype room = width - length;
                current.push_back(next.left(room));
                next = next.mid(room);
            }
        }
        while (!current.empty() && blank(current.back()))
            current.pop_back();
        if (current.empty())
            continue;
        QString text;
        for (const QString &c : current)
            text += c;
        lines.push_back(text);
    }
    return lines;
}

std::vector<std::string> job_lines(const PrintJob &job, const PrinterSettings &settings)
{
    const int columns = static_cast<int>(settings.columns);
    const bool timestamps = settings.timestamps;

    QString header = job.direction;
    if (timestamps) {
        const QString zone = timebase::zone_name(job.zone);
        const QDateTime local = timebase::in_zone(job.when, timebase::display_zone(zone));
        header = local.toString(QStringLiteral("MM-dd HH:mm:ss")) + QChar(u' ') + zone + QChar(u' ')
                 + job.direction;
    }
    QString body;
    for (const char32_t c : job.text.toUcs4()) {
        if (c == U'\n' || (c >= 32 && c <= 126))
            body += QChar(static_cast<char16_t>(c));
        else if (c == U'\r' || c == U'\t')
            body += QChar(u' ');
        else
            body += QChar(u'?');
    }

    std::vector<std::string> out;
    // Only printable ASCII is left, so Latin-1 is the ASCII text itself.
    auto add = [&](const QString &line, bool keep_empty) {
        const std::vector<QString> wrapped = wrap_line(line, columns);
        for (const QString &piece : wrapped)
            out.push_back(piece.toLatin1().toStdString());
        if (wrapped.empty() && keep_empty)
            out.emplace_back();
    };
    QString ascii_header;
    for (const char32_t c : header.toUcs4())
        ascii_header += (c >= 32 && c <= 126) ? QChar(static_cast<char16_t>(c)) : QChar(u'?');
    add(ascii_header, false);
    for (const QString &line : body.split(QChar(u'\n')))
        add(line, true);
    return out;
}

// ---- Spool -----------------------------------------------------------------

struct PrinterSpool::Shared {
    struct Entry {
        PrintJob job;
        std::size_t size = 0;
        bool test = false;
    };

    mutable std::mutex lock;  // with `condition`, guards every field below
    std::condition_variable condition;
    PrinterSettings settings;
    SerialOpener opener;
    Clock clock;
    std::deque<Entry> queue;
    std::size_t queued_bytes = 0;
    bool active = false;
    bool enabled = false;
    bool closing = false;
    std::int64_t generation = 0;
    QString problem;
    QString detail;
    int skipped = 0;
    int sent = 0;
    // The printing job was cut off by a pause: when it ends unfinished it
    // counts as skipped (its delivery is unknown), unlike a user's cancel.
    bool active_lost = false;
    bool finished = false;

    bool current(std::int64_t gen) const { return !closing && generation == gen; }

    // Waits `seconds` on the clock in steps of at most 0.1 s; false as soon
    // as the spool closes or the generation is no longer `gen`.
    bool wait(std::unique_lock<std::mutex> &held, double seconds, std::int64_t gen)
    {
        const double end = clock() + seconds;
        for (;;) {
            if (!current(gen))
                return false;
            const double left = end - clock();
            if (left <= 0)
                return true;
            condition.wait_for(held, std::chrono::duration<double>(std::min(left, 0.1)));
        }
    }

    bool still_current(std::int64_t gen) const
    {
        std::lock_guard held(lock);
        return current(gen);
    }
};

namespace {

using Shared = PrinterSpool::Shared;

// The worker: takes jobs one at a time and prints them; never holds the
// lock during serial input or output.
class Worker {
public:
    explicit Worker(std::shared_ptr<Shared> d) : d_(std::move(d)) {}

    void run()
    {
        std::unique_lock held(d_->lock);
        for (;;) {
            if (d_->closing)
                break;
            if (port_ && port_generation_ != d_->generation) {
                close_port(held);
                continue;
            }
            if (d_->queue.empty() || (!d_->enabled && !d_->queue.front().test)) {
                d_->condition.wait_for(held, std::chrono::milliseconds(100));
                continue;
            }
            Shared::Entry entry = std::move(d_->queue.front());
            d_->queue.pop_front();
            d_->queued_bytes -= entry.size;
            d_->active = true;
            d_->active_lost = false;
            const PrinterSettings settings = d_->settings;
            const std::int64_t gen = d_->generation;
            held.unlock();

            bool complete = false;
            std::optional<QString> failure;
            try {
                complete = print(entry.job, settings, gen);
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }

            // The failure is on record before anyone can see its problem.
            if (failure)
                diagnostics::event("printer", QStringLiteral("Print failed"), *failure);
            held.lock();
            if (failure) {
                if (d_->generation == gen && !d_->closing) {
                    d_->enabled = false;
                    d_->problem = QStringLiteral("error");
                    d_->detail = *failure;
                    ++d_->generation;
                    ++d_->skipped;
                } else if (d_->active_lost) {
                    ++d_->skipped;
                }
            } else if (complete) {
                ++d_->sent;
            } else if (d_->active_lost) {
                ++d_->skipped;
            }
            d_->active = false;
            d_->active_lost = false;
            d_->condition.notify_all();
            if (failure || (!d_->enabled && d_->queue.empty()))
                close_port(held);
        }
        close_port(held);
        d_->finished = true;
        d_->condition.notify_all();
    }

private:
    void close_port(std::unique_lock<std::mutex> &held)
    {
        if (!port_)
            return;
        auto port = std::move(port_);
        port_.reset();
        held.unlock();
        try {
            port->close();
        } catch (const std::exception &) {
        }
        held.lock();
    }

    // True when every line went out. Throws on a serial failure.
    bool print(const PrintJob &job, const PrinterSettings &settings, std::int64_t gen)
    {
        if (!port_) {
            const std::string name = settings.port.toStdString();
            platform::SerialSettings line;
            line.baud = static_cast<int>(settings.baud);
            line.stop_bits = 1;
            line.write_timeout = 0.5;
            auto port = diagnostics::trace("printer", QStringLiteral("ravelk.printer.PrinterSpool._open"), [&] {
                auto p = d_->opener ? d_->opener() : platform::make_serial_port();
                if (!p)
                    throw IoError(QStringLiteral("No serial port for the printer"));
                // The lines a serial library asserts by default: some USB
                // printers take no data while DTR is down.
                p->set_rts(true);
                p->set_dtr(true);
                p->open(name, line);
                return p;
            });
            std::unique_lock held(d_->lock);
            port_ = std::move(port);
            port_generation_ = gen;
            // The printer may restart when the port opens.
            if (!d_->wait(held, 1.5, gen))
                return false;
        }
        const bool ack = settings.ack;
        const double ack_timeout = settings.ack_timeout;
        const double delay = settings.line_delay;
        const std::vector<std::string> lines = job_lines(job, settings);
        for (const std::string &text : lines) {
            if (!d_->still_current(gen))
                return false;
            if (ack)
                port_->discard_input();
            std::string bytes = text + '\n';
            std::size_t done = 0;
            while (done < bytes.size()) {
                if (!d_->still_current(gen))
                    return false;
                const std::size_t n =
                    port_->write_some(reinterpret_cast<const std::uint8_t *>(bytes.data()) + done, bytes.size() - done);
                if (n == 0)
                    throw IoError(QStringLiteral("Printer write made no progress"));
                done += n;
            }
            if (ack && !await_ack(ack_timeout, gen))
                return false;
            std::unique_lock held(d_->lock);
            if (!d_->wait(held, delay, gen))
                // Every byte of the job was handed to the port: it counts as
                // printed even when the pause after its last line is cut.
                return &text == &lines.back();
        }
        return true;
    }

    // True on a reply line "OK"; false when the job is cancelled meanwhile.
    bool await_ack(double timeout, std::int64_t gen)
    {
        const double end = d_->clock() + timeout;
        std::string gathered;
        while (d_->clock() < end) {
            if (!d_->still_current(gen))
                return false;
            const std::optional<std::uint8_t> byte = port_->read_byte(0.1);
            if (byte && *byte == '\n') {
                if (QByteArray::fromStdString(gathered).trimmed() == "OK")
                    return true;
                gathered.clear();
                continue;
            }
            if (gathered.size() >= 128)
                throw IoError(QStringLiteral("Invalid ACK response"));
            if (byte)
                gathered.push_back(static_cast<char>(*byte));
        }
        throw IoError(QStringLiteral("Printer ACK timeout; delivery of the last line is unknown"));
    }

    std::shared_ptr<Shared> d_;
    std::shared_ptr<platform::SerialPort> port_;
    std::int64_t port_generation_ = -1;
};

std::int64_t code_points(const QString &text)
{
    std::int64_t n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text[i].isLowSurrogate() || i == 0 || !text[i - 1].isHighSurrogate())
            ++n;
    return n;
}

// The UTF-8 size of the first `limit` code points.
std::size_t utf8_size(const QString &text, std::int64_t limit)
{
    const auto ucs4 = text.toUcs4();
    const qsizetype count = std::min<qsizetype>(ucs4.size(), limit);
    return static_cast<std::size_t>(
        QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()), count).toUtf8().size());
}

} // namespace

PrinterSpool::PrinterSpool(const PrinterSettings &settings, SerialOpener opener, Clock clock)
    : d_(std::make_shared<Shared>())
{
    d_->settings = settings.repaired();
    d_->opener = std::move(opener);
    d_->clock = clock ? std::move(clock) : Clock(&platform::monotonic_seconds);
    auto shared = d_;
    thread_ = diagnostics::start_thread(QStringLiteral("RAVELK-printer"), [shared] { Worker(shared).run(); });
}

PrinterSpool::~PrinterSpool()
{
    stop();
    if (!thread_.joinable())
        return;
    // A blocking write ends within its time-out; the worker owns what it
    // touches, so one that outlives this bound is left to finish alone.
    if (wait_stopped(3.0))
        thread_.join();
    else
        thread_.detach();
}

Snapshot PrinterSpool::snapshot() const
{
    std::lock_guard held(d_->lock);
    Snapshot s;
    s.enabled = d_->enabled;
    s.waiting = static_cast<int>(d_->queue.size()) + (d_->active ? 1 : 0);
    s.problem = d_->problem;
    s.detail = d_->detail;
    s.skipped = d_->skipped;
    s.sent = d_->sent;
    return s;
}

bool PrinterSpool::configure(const PrinterSettings &settings)
{
    return diagnostics::trace("printer", QStringLiteral("ravelk.printer.PrinterSpool.configure"), [&] {
        const PrinterSettings normal = settings.repaired();
        std::lock_guard held(d_->lock);
        if (d_->enabled || d_->active || !d_->queue.empty())
            return false;
        d_->settings = normal;
        ++d_->generation;
        d_->problem.clear();
        d_->detail.clear();
        d_->condition.notify_all();
        return true;
    });
}

bool PrinterSpool::enable(bool value)
{
    return diagnostics::trace("printer", QStringLiteral("ravelk.printer.PrinterSpool.enable"), [&] {
        std::lock_guard held(d_->lock);
        d_->condition.notify_all();
        if (d_->closing)
            return false;
        if (value) {
            if (d_->enabled)
                return true;  // already printing: nothing to switch
            if (d_->settings.port.isEmpty() || d_->active)
                return false;
            d_->enabled = true;
        } else {
            d_->enabled = false;
            d_->queue.clear();
            d_->queued_bytes = 0;
            ++d_->generation;
        }
        d_->problem.clear();
        d_->detail.clear();
        return true;
    });
}

void PrinterSpool::clear()
{
    std::lock_guard held(d_->lock);
    d_->queue.clear();
    d_->queued_bytes = 0;
    ++d_->generation;
    d_->condition.notify_all();
}

void PrinterSpool::pause(const QString &reason, const QString &detail)
{
    diagnostics::trace("printer", QStringLiteral("ravelk.printer.PrinterSpool.pause"), [&] {
        diagnostics::event("printer", QStringLiteral("Paused ") + reason + QChar(u' ') + detail);
        std::lock_guard held(d_->lock);
        d_->enabled = false;
        d_->problem = reason;
        d_->detail = detail;
        if (d_->active)
            d_->active_lost = true;
        ++d_->generation;
        d_->condition.notify_all();
    });
}

bool PrinterSpool::submit(const QString &direction, const QString &text, const std::optional<QDateTime> &when,
                          const QString &zone, bool test)
{
    std::lock_guard held(d_->lock);
    if (d_->closing)
        return false;
    if (test && (!d_->queue.empty() || d_->active))
        return false;
    if (d_->settings.port.isEmpty())
        return false;
    const QString &target = d_->settings.target;
    if (!test && target != direction && target != PrinterSettings::RXTX)
        return false;

    const QString body = text.trimmed();
    if (body.isEmpty())
        return false;
    const std::int64_t length = code_points(body);
    if (!test && d_->settings.ignore_short && length <= d_->settings.min_chars)
        return false;

    if (!d_->problem.isEmpty() || (!d_->enabled && !test)) {
        if (d_->problem == QStringLiteral("full") || d_->problem == QStringLiteral("error"))
            ++d_->skipped;
        return false;
    }

    const std::size_t size = utf8_size(body, MAX_TEXT + 1);
    const auto jobs = static_cast<std::int64_t>(d_->queue.size()) + (d_->active ? 1 : 0);
    const std::int64_t max_jobs = d_->settings.max_jobs;
    QString bound;
    if (length > MAX_TEXT)
        bound = QStringLiteral("Text longer than %1 characters").arg(MAX_TEXT);
    else if (size + d_->queued_bytes > MAX_BYTES)
        bound = QStringLiteral("Queued text over %1 bytes").arg(MAX_BYTES);
    else if (jobs >= max_jobs)
        bound = QStringLiteral("%1 jobs waiting").arg(max_jobs);
    if (!bound.isEmpty()) {
        ++d_->skipped;
        d_->enabled = false;
        d_->problem = QStringLiteral("full");
        d_->detail = bound;
        d_->condition.notify_all();
        return false;
    }

    QDateTime stamp = QDateTime::currentDateTimeUtc();
    if (when) {
        if (when->timeSpec() == Qt::LocalTime)
            throw std::invalid_argument("print job time without a zone");
        stamp = *when;
    }
    PrintJob job {direction, body, stamp, timebase::zone_name(zone)};
    d_->queue.push_back({std::move(job), size, test});
    d_->queued_bytes += size;
    d_->condition.notify_all();
    return true;
}

void PrinterSpool::stop()
{
    diagnostics::trace("printer", QStringLiteral("ravelk.printer.PrinterSpool.stop"), [&] {
        std::size_t dropped = 0;
        bool printing = false;
        {
            std::lock_guard held(d_->lock);
            if (d_->closing)
                return;
            dropped = d_->queue.size();
            printing = d_->active;
            d_->closing = true;
            d_->enabled = false;
            d_->queue.clear();
            d_->queued_bytes = 0;
            ++d_->generation;
            d_->condition.notify_all();
        }
        // What the shut-down leaves unprinted is written down, not dropped unseen.
        if (dropped > 0 || printing)
            diagnostics::event("printer", QStringLiteral("Stopped with %1 queued jobs dropped%2")
                                              .arg(dropped)
                                              .arg(printing ? QStringLiteral(", printing job cancelled") : QString()));
    });
}

bool PrinterSpool::wait_stopped(double seconds) const
{
    std::unique_lock held(d_->lock);
    return d_->condition.wait_for(held, std::chrono::duration<double>(seconds), [&] { return d_->finished; });
}

bool PrinterSpool::worker_alive() const
{
    std::lock_guard held(d_->lock);
    return !d_->finished;
}

PrinterSettings PrinterSpool::settings() const
{
    std::lock_guard held(d_->lock);
    return d_->settings;
}

void PrinterSpool::set_target(const QString &target)
{
    std::lock_guard held(d_->lock);
    d_->settings.target = PrinterSettings::normal_target(target);
    d_->condition.notify_all();
}

std::int64_t PrinterSpool::generation() const
{
    std::lock_guard held(d_->lock);
    return d_->generation;
}

void PrinterSpool::set_detail(const QString &detail)
{
    std::lock_guard held(d_->lock);
    d_->detail = detail;
}

} // namespace ravelk::printer
