#pragma once
// Carries the audio engine's events from the sound card's input thread and
// the transmit workers' threads to the GUI thread. Emitting never blocks and
// never touches a widget; the window connects every signal queued.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

namespace ravelk {

class AudioEngine;

// One receive event: a decoded character (framed true) or a break in the
// signal (character none), stamped with the decode generation in force when
// it was built and the monotonic time.
struct CharEvent {
    long long generation = 0;
    std::optional<QString> character;
    double time = 0.0;
    bool framed = false;
};

class AudioBridge : public QObject {
    Q_OBJECT
public:
    explicit AudioBridge(QObject *parent = nullptr);

    // Builds the engine with callbacks that emit `char_event`, `level` and
    // `spectrum`, and sets its decoder's break callback to emit the break.
    std::unique_ptr<AudioEngine> build_engine(int sample_rate);

signals:
    void tx_finished(int token, bool ok, const QString &message);
    void char_event(const ravelk::CharEvent &event);
    void level(float value);
    void spectrum(const QVector<float> &frequencies, const QVector<float> &power);
    void sub_char(int index, const QString &character);
    void direct_progress(int token, int epoch, int count, const QString &character);
};

} // namespace ravelk

Q_DECLARE_METATYPE(ravelk::CharEvent)
