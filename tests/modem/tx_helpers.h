/*
 * FinishRecorder and PttScript hand the engine callbacks that point back at themselves, so both
 * must outlive the send. The recorder stores the outcome under a lock and wakes the waiting test;
 * the script counts calls and plays a chosen answer.
 */
#pragma once
// Records what a transmission reports, for the transmit tests.
#include "modem/audio_engine.h"

#include <QString>
#include <condition_variable>
#include <mutex>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ravelk::test {

struct FinishRecorder {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool ok = false;
    QString message;
    bool busy_at_finish = true;
    AudioEngine *engine = nullptr;

    FinishedCallback callback()
    {
        return [this](bool o, const QString &msg) {
            std::lock_guard lock(m);
            ++calls;
            ok = o;
            message = msg;
            // Sampled inside the callback, because a later look could not tell whether busy was
            // cleared before or after the finish.
            busy_at_finish = engine ? engine->tx_active.load() : false;
            cv.notify_all();
        };
    }
    bool wait(double seconds = 10.0)
    {
        std::unique_lock lock(m);
        // The predicate makes a finish that came before the wait count as well.
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return calls > 0; });
    }
};

// A PTT call that counts its calls and answers as scripted.
enum class PttMode { Missing, True, False, None, Throws };

struct PttScript {
    PttMode mode = PttMode::True;
    std::atomic<int> calls{0};
    std::function<void()> side_effect;
    PttCall call()
    {
        // Missing is decided here, when the call is handed out; the other modes are looked up when
        // it runs.
        if (mode == PttMode::Missing)
            return {};
        return [this]() -> std::optional<bool> {
            // Counted first, so a call that throws is counted too.
            ++calls;
            if (side_effect)
                side_effect();
            switch (mode) {
            case PttMode::True:
                return true;
            case PttMode::False:
                return false;
            case PttMode::Throws:
                throw Error(QStringLiteral("line busy"));
            default:
                return std::nullopt;
            }
        };
    }
};

} // namespace ravelk::test
