#pragma once
// What the skimmer window does, without its widgets: the input options and
// their checks, and one session of input — the source started in the
// background, the worker, the hand-over drained on the window's timer, the
// decoded rows of the last two minutes, the status line and which buttons
// may be pressed. The window draws what the session holds.
#include "core/json.h"
#include "skimmer/ry_iq_types.h"
#include "skimmer/ry_skimmer.h"
#include "skimmer/spot_settings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ravelk {
class ConfigStore;
}

namespace ravelk::ry_skimmer {

// The DLLs under folder and its sub-folders two levels deep that suit the
// method: for ExtIO names beginning with "extio", for RTL-SDR rtlsdr.dll or
// librtlsdr.dll (any letter case); at most 100 distinct paths, sorted.
QStringList find_dlls(const QString &folder, const QString &method);

// The ExtIO bridge of a word size under the installation root.
QString bridge_path(const QString &root, int bits);

// The checks before options are accepted; raises Error with the text to
// show (a catalogue key, a formatted text or a source's own error).
void check_options(const InputOptions &options, const QString &root);

// Checks the options, stores them under ui.ry_skimmer_inputs.<method> and
// saves the settings; on any failure the earlier records are put back and
// the error is raised.
void accept_options(ConfigStore &store, const InputOptions &options, const QString &root);

// ---- Session -------------------------------------------------------------------

// One started IQ source, whatever its kind.
class IQSource {
public:
    virtual ~IQSource() = default;
    virtual void start() = 0; // blocking
    virtual void stop() = 0;
};

using SourceFactory = std::function<std::shared_ptr<IQSource>(const InputOptions &, ry_iq::SamplesCallback,
                                                              ry_iq::ErrorCallback, std::function<void()> on_end)>;
// The program's sources: ExtIO, RTL-SDR, file (played at real speed) and
// sound device.
std::shared_ptr<IQSource> make_source(const InputOptions &options, ry_iq::SamplesCallback on_samples,
                                      ry_iq::ErrorCallback on_error, std::function<void()> on_end);

// A decoded signal on the map.
struct SkimmerRow {
    QString call;
    std::int64_t hz = 0; // RF mark, whole Hz
    double stamp = 0.0;  // wall clock, seconds since the epoch
    QString text;        // the channel's recent text
};

class SkimmerSession : public QObject {
    Q_OBJECT
public:
    static constexpr double ROW_SECONDS = 120.0;
    static constexpr double NO_IQ_SECONDS = 15.0;
    static constexpr int OUTPUT_LINES = 300;

    struct Clocks {
        std::function<double()> wall;      // seconds since the epoch
        std::function<double()> monotonic; // seconds
    };

    explicit SkimmerSession(QObject *parent = nullptr);
    ~SkimmerSession() override;

    // Seams: the sources, the clocks, and what the operating window tells.
    SourceFactory source_factory;
    Clocks clocks;
    std::function<bool()> transmitting; // a transmission is active
    std::function<bool()> ja_only;      // the JA-BAND ONLY box

    std::optional<InputOptions> options;

    // -- the window's state --
    QString status;      // already translated
    bool status_error = false;
    bool settings_enabled = true, start_enabled = true, stop_enabled = false;
    std::map<std::int64_t, SkimmerRow> rows; // by mark ÷ 50 Hz, rounded
    QStringList output;                      // the newest OUTPUT_LINES lines
    std::int64_t output_total = 0;           // lines ever added to output
    QString failure;
    bool first_iq = false;
    std::optional<SpectrumItem> spectrum;    // the latest, kept for drawing
    bool spectrum_fresh = false;             // not drawn yet
    std::optional<double> shown_centre;      // the canvas's centre Hz
    double shown_span = 0.0;

    bool running() const { return input_ != nullptr; }
    const std::shared_ptr<SkimmerWorker> &worker() const { return worker_; }
    const std::shared_ptr<SkimmerHandover> &handover() const { return handover_; }

    // Returns false when there are no options (the window runs the setup).
    bool start_input();
    void stop_input();
    void fail(const QString &error);
    // The source delivered all it had: input stops as with Stop, and the
    // status shows the notice (a catalogue key) in the normal colour.
    void finish(const QString &notice);
    // The 250 ms tick.
    void refresh();
    void manual(double hz);
    void set_ja_only(bool on);
    // Rows for the map: young enough and, with the JA box on, in the JA
    // sections.
    std::vector<SkimmerRow> visible_rows() const;

signals:
    // Something shown changed: the window redraws.
    void changed();

private:
    void show_status(const QString &text, bool error = false);
    bool mark_shown(double mark) const;

    std::shared_ptr<SkimmerHandover> handover_;
    std::shared_ptr<SkimmerWorker> worker_;
    std::shared_ptr<IQSource> input_;
    std::int64_t last_samples_ = 0;
    double last_data_ = 0.0;
};

} // namespace ravelk::ry_skimmer
