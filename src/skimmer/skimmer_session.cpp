/*
 * Runs one skimmer reception at a time, from checking the chosen IQ input to the rows, text lines,
 * spectrum and status to be displayed. start_input binds a worker to the shared handover, builds a
 * source around its callbacks and starts that source in a background job. refresh has to be called
 * repeatedly: it drains the handover, ages the rows and watches the worker for errors or a lack of
 * samples. Errors and the end of a file go through fail and finish, which both use stop_input and
 * then set their own status text.
 */
#include "skimmer/skimmer_session.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "skimmer/ry_iq.h"
#include "skimmer/spot_settings.h"
#include "skimmer/ry_ja.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace ravelk::ry_skimmer {

namespace {

void log(const QString &message)
{
    diagnostics::event("ry_skimmer", message);
}

// Fractional seconds since the Unix epoch, used to stamp and age the rows.
double wall_now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Does not jump when the system time is changed, so it is the clock for measuring how long samples
// have been absent.
double monotonic_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

QStringList find_dlls(const QString &folder, const QString &method)
{
    QSet<QString> found;
    const auto suits = [&](const QString &name) {
        const QString lower = name.toLower();
        // The name is matched without regard to case, but the suffix must be all small or all
        // capital letters: "ExtIO_x.DLL" passes and "ExtIO_x.Dll" does not.
        if (!lower.endsWith(QLatin1String(".dll")) || !(name.endsWith(QLatin1String(".dll")) ||
                                                        name.endsWith(QLatin1String(".DLL"))))
            return false;
        if (method == QLatin1String("rtl"))
            return lower == QLatin1String("rtlsdr.dll") || lower == QLatin1String("librtlsdr.dll");
        return lower.startsWith(QLatin1String("extio"));
    };
    std::function<void(const QDir &, int)> walk = [&](const QDir &dir, int depth) {
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                // The chosen folder is depth 0, so files up to two levels below it are found.
                // Linked folders are skipped, which keeps a link back to a parent from being
                // followed.
                if (depth < 2 && !entry.isSymLink())
                    walk(QDir(entry.absoluteFilePath()), depth + 1);
            } else if (suits(entry.fileName())) {
                found.insert(QDir::cleanPath(entry.absoluteFilePath()));
            }
        }
    };
    // An empty path would make QDir search the current directory, so it gives an empty list
    // instead.
    if (!folder.isEmpty())
        walk(QDir(folder), 0);
    QStringList sorted(found.begin(), found.end());
    sorted.sort();
    // Cutting after the sort makes the 100 kept paths the first in order, not an arbitrary choice
    // from the set.
    if (sorted.size() > 100)
        sorted = sorted.mid(0, 100);
    return sorted;
}

// A DLL can only be loaded by a process of its own width, so the bridge program is picked by the
// bits of the DLL. Any value other than 32 selects the 64-bit one.
QString bridge_path(const QString &root, int bits)
{
    return QDir(root).filePath(bits == 32 ? QStringLiteral("lib/iq/ravelk-extio32.exe")
                                          : QStringLiteral("lib/iq/ravelk-extio64.exe"));
}

// Returns quietly for usable options and throws otherwise. File and sound inputs leave early, so
// all that follows the sound branch concerns inputs that need a DLL. Most errors carry a
// translation key that fail() looks up, while the bridge error is formatted here because it
// includes the path.
void check_options(const InputOptions &options, const QString &root)
{
    if (options.method == QLatin1String("file")) {
        if (options.file.isEmpty() || !QFileInfo(options.file).isFile())
            throw Error(QStringLiteral("ui.4931f0806171247c"));
        return;
    }
    if (options.method == QLatin1String("sound")) {
        if (options.device.is_null() || options.device == Json("UNSET"))
            throw Error(QStringLiteral("ui.fdd2eaada5eeec2c"));
        return;
    }
    if (options.dll.isEmpty() || !QFileInfo(options.dll).isFile())
        throw Error(QStringLiteral("ry.no_dll"));
    if (options.method == QLatin1String("rtl") && (!options.serial || options.serial->isEmpty()))
        throw Error(QStringLiteral("ry.no_device"));
    const int bits = ry_iq::pe_bits(options.dll);
    log(QStringLiteral("DLL ") + options.dll + u' ' + QString::number(bits) + QStringLiteral(" bit"));
    if (options.method == QLatin1String("extio")) {
        const QString bridge = bridge_path(root, bits);
        if (!QFileInfo(bridge).isFile())
            throw Error(format(ravelk::tr("ry.bridge_missing"), arg("path", bridge)));
    }
}

// Validates the options and stores them as the entry of their method. The section is a reference
// into store.data, so changes take effect in memory before save() runs; if any step throws, the
// old value is put back and the error passed on.
void accept_options(ConfigStore &store, const InputOptions &options, const QString &root)
{
    Json &ui = ry::SpotSettings::section(store.data);
    const std::string key(ry::SpotSettings::SKIMMER_INPUTS);
    const Json before = ui.contains(key) ? ui[key] : Json();
    log(QStringLiteral("Input settings validation"));
    try {
        check_options(options, root);
        ry::SpotSettings spots = ry::SpotSettings::from_json(ui);
        // Only the entry of this method is replaced, so the settings of the other inputs survive.
        spots.skimmer_inputs[options.method.toStdString()] = options.to_json();
        spots.to_json(ui, {ry::SpotSettings::SKIMMER_INPUTS});
        store.save();
        log(QStringLiteral("Input settings saved"));
    } catch (...) {
        // Null means there was no earlier value, so the key is removed again rather than left
        // behind as null.
        if (before.is_null())
            ui.erase(key);
        else
            ui[key] = before;
        throw;
    }
}

// ---- Sources -------------------------------------------------------------------

namespace {

// Gives each concrete input the common start and stop interface and owns it, so the session can
// hold any of them through one pointer type.
template <class Input>
class SourceOf : public IQSource {
public:
    explicit SourceOf(std::unique_ptr<Input> input) : input_(std::move(input)) {}
    void start() override { input_->start(); }
    void stop() override { input_->stop(); }
    Input &input() { return *input_; }

private:
    std::unique_ptr<Input> input_;
};

} // namespace

// Builds the source for a method without starting it. A method that is not rtl, file or sound is
// treated as ExtIO, and on_end is used by file input alone.
std::shared_ptr<IQSource> make_source(const InputOptions &options, ry_iq::SamplesCallback on_samples,
                                      ry_iq::ErrorCallback on_error, std::function<void()> on_end)
{
    const double centre = double(options.center_hz());
    if (options.method == QLatin1String("rtl"))
        return std::make_shared<SourceOf<ry_iq::RTLInput>>(std::make_unique<ry_iq::RTLInput>(
            options.dll, options.serial.value_or(QString()), centre, std::move(on_samples), std::move(on_error),
            options.direct));
    if (options.method == QLatin1String("file")) {
        auto input = std::make_unique<ry_iq::IQFileInput>(options.file, centre, std::move(on_samples),
                                                          std::move(on_error), 1.0);
        input->on_end = std::move(on_end);
        return std::make_shared<SourceOf<ry_iq::IQFileInput>>(std::move(input));
    }
    if (options.method == QLatin1String("sound"))
        return std::make_shared<SourceOf<ry_iq::SoundIQInput>>(std::make_unique<ry_iq::SoundIQInput>(
            options.device, options.rate, centre, std::move(on_samples), std::move(on_error)));
    return std::make_shared<SourceOf<ry_iq::ExtIOInput>>(
        std::make_unique<ry_iq::ExtIOInput>(options.dll, centre, std::move(on_samples), std::move(on_error)));
}

// ---- Session -------------------------------------------------------------------

SkimmerSession::SkimmerSession(QObject *parent)
    : QObject(parent), source_factory(make_source), clocks{wall_now, monotonic_now},
      transmitting([] { return false; }), ja_only([] { return true; }),
      handover_(std::make_shared<SkimmerHandover>())
{
    status = ravelk::tr("ry.skimmer_help");
}

SkimmerSession::~SkimmerSession()
{
    if (input_ || worker_)
        stop_input();
}

void SkimmerSession::show_status(const QString &text, bool error)
{
    status = text;
    status_error = error;
    emit changed();
}

bool SkimmerSession::mark_shown(double mark) const
{
    // The polarity goes into the test because it decides on which side of the mark the space tone
    // lies. Without options, normal polarity is assumed.
    const bool mark_high = !(options && options->reverse);
    return !ja_only() || ry_ja::ja_pair(mark, mark_high);
}

// False means only that no options are set. A start that fails is reported through fail() and
// still returns true, so callers must look at failure or the status for the outcome.
bool SkimmerSession::start_input()
{
    if (!options)
        return false;
    try {
        if (options->method == QLatin1String("extio") && transmitting())
            throw Error(QStringLiteral("ui.30cf2a7b6ef59827"));
        // A second start during a run only repeats the current status and leaves source and worker
        // alone.
        if (input_) {
            show_status(ravelk::tr(first_iq ? "ry.receiving" : "ry.wait_iq"));
            return true;
        }
        failure.clear();
        first_iq = false;
        status_error = false;
        log(QStringLiteral("Start requested"));

        // The run works on its own copy, so later changes to options do not reach the source being
        // built.
        const InputOptions run_options = *options;
        rows.clear();
        spectrum.reset();
        spectrum_fresh = false;
        BoundRun bound = bind_run(handover_, double(run_options.span), !run_options.reverse, ja_only());
        worker_ = bound.worker;
        // A file that was played to its end stops the run as a Stop would,
        // with a notice instead of "Stopped".
        const std::weak_ptr<SkimmerHandover> weak = handover_;
        const std::int64_t run = bound.run;
        auto on_end = [weak, run] {
            const auto target = weak.lock();
            // The file may end after the session is gone or another run has begun. The weak
            // pointer covers the first case and the comparison of run numbers the second, so an
            // old end cannot stop a new run.
            if (!target || target->generation() != run)
                return;
            MailMessage message;
            message.kind = MailMessage::Kind::End;
            message.message = QStringLiteral("ui.997032eb64d57e37");
            target->post(std::move(message));
        };
        std::shared_ptr<IQSource> source =
            source_factory(run_options, bound.on_samples, bound.on_error, std::move(on_end));
        // Stored before the start job runs, so that a stop during connecting finds the source and
        // the job's completion can tell whether it is still current.
        input_ = source;

        settings_enabled = start_enabled = stop_enabled = false;
        shown_centre = double(run_options.center_hz());
        shown_span = double(run_options.span);
        last_samples_ = 0;
        // The time limit for missing samples counts from here, so it includes the time the input
        // needs to connect.
        last_data_ = clocks.monotonic();
        show_status(ravelk::tr("ry.connecting"));

        start_background_job(
            this, QStringLiteral("skimmer input start"), [source] { source->start(); },
            [this, source](std::exception_ptr error) {
                // The run was stopped or replaced while the source was still starting. stop_input
                // may have called stop() before start() had finished, so the source is stopped
                // again here and the current run's state is left untouched.
                if (input_ != source) {
                    source->stop();
                    return;
                }
                stop_enabled = true;
                if (error) {
                    QString text;
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception &e) {
                        text = QString::fromUtf8(e.what());
                    } catch (...) {
                        text = QStringLiteral("IQ input failed");
                    }
                    fail(text);
                    return;
                }
                // Samples can arrive before this completion runs; refresh has then already set the
                // receiving status, which must not fall back to waiting.
                if (!first_iq)
                    show_status(ravelk::tr("ry.wait_iq"));
                else
                    emit changed();
            });
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
    }
    return true;
}

// Closes the run in the handover first, then stops the source that delivers samples and after it
// the worker. It also works with no run open, since both pointers are tested.
void SkimmerSession::stop_input()
{
    handover_->end_run();
    // The members are emptied before the stop calls, so a start job that completes later no longer
    // recognises its source as current.
    const std::shared_ptr<IQSource> source = std::move(input_);
    const std::shared_ptr<SkimmerWorker> worker = std::move(worker_);
    input_.reset();
    worker_.reset();
    try {
        if (source)
            source->stop();
    } catch (const std::exception &e) {
        diagnostics::event("ry_skimmer", QStringLiteral("Stop failed"), e);
    }
    // A separate try block, so that a source that fails to stop does not leave the worker running.
    try {
        if (worker)
            worker->stop();
    } catch (const std::exception &e) {
        diagnostics::event("ry_skimmer", QStringLiteral("Stop failed"), e);
    }
    settings_enabled = start_enabled = true;
    stop_enabled = false;
    log(QStringLiteral("Input stopped"));
    // After a failure the plain "stopped" text is withheld, leaving the status line to the error.
    if (failure.isEmpty())
        show_status(ravelk::tr("ry.stopped"));
    else
        emit changed();
}

void SkimmerSession::fail(const QString &error)
{
    diagnostics::event("ry_skimmer", QStringLiteral("Receive failed"), error);
    // Must be set before stop_input, which reads it to decide whether to show "stopped".
    failure = error;
    stop_input();
    show_status(format(ravelk::tr("ry.error"), arg("error", ravelk::tr(error))) + u'\n' + ravelk::tr("ry.log_hint"), true);
}

void SkimmerSession::finish(const QString &notice)
{
    const QString text = ravelk::tr(notice);
    log(QStringLiteral("Input ended: ") + text);
    // An ended file is no failure. Clearing this lets stop_input show its usual text, which the
    // notice then replaces.
    failure.clear();
    stop_input();
    show_status(text, false);
}

// One tick: queued messages come first, then row ageing, the newest spectrum and finally the state
// of the worker. Except where fail or finish report at once, changes are gathered in dirty and
// announced by a single signal at the end.
void SkimmerSession::refresh()
{
    const double now = clocks.wall();
    bool dirty = false;
    SkimmerHandover::Tick tick = handover_->drain();
    for (const MailMessage &message : tick.messages) {
        if (message.kind == MailMessage::Kind::Error) {
            // This ends the run, but the remaining messages of the tick are still handled, so text
            // decoded before the error is not lost.
            fail(message.message);
            continue;
        }
        if (message.kind == MailMessage::Kind::End) {
            finish(message.message);
            continue;
        }
        // Catches text that was queued before the filter was switched on.
        if (ja_only() && !mark_shown(message.mark))
            continue;
        // Marks are grouped in steps of 50 Hz, and the newest text replaces the row of its group:
        // 14087010 Hz gives 281740 and 14087020 Hz the same, while 14087030 Hz rounds up to 281741
        // and gets its own row.
        const std::int64_t bucket = std::llround(message.mark / 50.0);
        rows[bucket] = SkimmerRow{message.call, std::llround(message.mark), now, message.recent};
        output << QString::number(message.mark / 1e6, 'f', 6) + QStringLiteral("  ") + message.call +
                      QStringLiteral("  ") + message.line;
        ++output_total;
        dirty = true;
    }
    // The oldest lines are dropped, while output_total goes on counting them.
    if (output.size() > OUTPUT_LINES)
        output = output.mid(output.size() - OUTPUT_LINES);
    for (auto it = rows.begin(); it != rows.end();) {
        if (now - it->second.stamp > ROW_SECONDS) {
            it = rows.erase(it);
            dirty = true;
        } else {
            ++it;
        }
    }
    if (tick.spectrum) {
        // Centre and span come with the spectrum and replace the values assumed from the options
        // at the start.
        shown_centre = tick.spectrum->center;
        shown_span = tick.spectrum->span;
        spectrum = std::move(tick.spectrum);
        spectrum_fresh = true;
        dirty = true;
    }
    // Tested after the messages because fail or finish may just have released the worker.
    if (worker_) {
        if (const auto error = worker_->error()) {
            MailMessage message; // failed: handled at the next tick
            message.kind = MailMessage::Kind::Error;
            message.message = *error;
            handover_->post(std::move(message));
        } else if (const std::int64_t samples = worker_->samples(); samples != last_samples_) {
            if (!first_iq) {
                log(QStringLiteral("First IQ received; samples=") + QString::number(samples));
                first_iq = true;
            }
            last_samples_ = samples;
            last_data_ = clocks.monotonic();
            // Assigned directly rather than through show_status, which would emit a signal of its
            // own in the middle of the tick.
            status = ravelk::tr("ry.receiving") + QStringLiteral(" / ") + QString::number(worker_->channel_count()) +
                     QStringLiteral(" RTTY / ") + format(ravelk::tr("ry.dropped"), arg("count", worker_->dropped()));
            status_error = false;
            dirty = true;
        } else if (clocks.monotonic() - last_data_ > NO_IQ_SECONDS) {
            fail(QStringLiteral("ry.no_iq"));
            // fail has already emitted the change, so the signal below is not needed.
            return;
        }
    }
    if (dirty)
        emit changed();
}

// Without a running worker the request is dropped, not kept for the next start.
void SkimmerSession::manual(double hz)
{
    if (worker_)
        worker_->manual(hz);
}

// Only informs the running worker. The session asks ja_only() itself whenever it filters, and a
// new run reads it when it is bound.
void SkimmerSession::set_ja_only(bool on)
{
    if (worker_)
        worker_->set_ja_only(on);
}

std::vector<SkimmerRow> SkimmerSession::visible_rows() const
{
    const double now = clocks.wall();
    std::vector<SkimmerRow> out;
    // Age is tested again because rows are only removed in refresh. Filtering here leaves the
    // stored rows alone, so switching the filter off brings hidden ones back while they are still
    // young enough.
    for (const auto &[bucket, row] : rows)
        if (now - row.stamp <= ROW_SECONDS && (!ja_only() || mark_shown(double(row.hz))))
            out.push_back(row);
    return out;
}

} // namespace ravelk::ry_skimmer
