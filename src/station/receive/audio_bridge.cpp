#include "station/receive/audio_bridge.h"

#include "core/monotonic.h"
#include "modem/audio_engine.h"

namespace ravelk {

AudioBridge::AudioBridge(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ravelk::CharEvent>("ravelk::CharEvent");
    qRegisterMetaType<QVector<float>>("QVector<float>");
}

std::unique_ptr<AudioEngine> AudioBridge::build_engine(int sample_rate)
{
    auto engine = std::make_unique<AudioEngine>(
        sample_rate, nullptr, [this](float value) { emit level(value); },
        [this](const std::vector<float> &freqs, const std::vector<float> &power) {
            emit spectrum(QVector<float>(freqs.begin(), freqs.end()), QVector<float>(power.begin(), power.end()));
        });
    AudioEngine *e = engine.get();
    std::lock_guard lock(e->decode_lock());
    // Both run on the input thread with the decode lock held, so the
    // generation read here is the one in force for this character.
    e->decoder.on_char = [this, e](char c) {
        emit char_event(CharEvent{e->decode_generation(), QString(QChar::fromLatin1(c)), monotonic_now(), true});
    };
    e->decoder.on_break = [this, e] {
        emit char_event(CharEvent{e->decode_generation(), std::nullopt, monotonic_now(), false});
    };
    return engine;
}

} // namespace ravelk
