#pragma once
// The Windows volume of the selected sound device: the input endpoint's
// master volume and mute, or this program's own session volume on the
// output endpoint. Elsewhere than Windows it is unavailable ("platform").
#include "core/error.h"
#include "core/json.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace ravelk {

struct VolumeState {
    int percent = 0; // 0 ... 100
    bool muted = false;
    bool operator==(const VolumeState &) const = default;
};

// Why the volume cannot be shown or changed: one of platform, dependency,
// selection, device, not_ready, service, mixed, read, write.
class VolumeUnavailable : public Error {
public:
    explicit VolumeUnavailable(const QString &reason, const QString &detail = {})
        : Error(detail.isEmpty() ? reason : detail), reason_(reason), detail_(detail)
    {
    }
    const QString &reason() const { return reason_; }
    const QString &detail() const { return detail_; }
    // Catalogue key of the text shown for the reason.
    QString text_key() const { return QStringLiteral("v117fix2.") + reason_; }

private:
    QString reason_;
    QString detail_;
};

// A Core Audio failure with its HRESULT.
class CoreAudioError : public Error {
public:
    CoreAudioError(std::uint32_t code, const QString &message) : Error(message), code_(code) {}
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

// The reason a Core Audio error code maps to, or fallback for any other code.
QString volume_reason(std::uint32_t hresult, const QString &fallback);
// Any failure as a VolumeUnavailable: one is returned as it is; a Core Audio
// error is mapped by its code; anything else takes the default reason.
VolumeUnavailable volume_error(std::exception_ptr error, const QString &fallback = QStringLiteral("read"));

// Percent of a volume scalar (0 ... 1), rounded half to even.
int percent_from_scalar(double scalar);
// Scalar for a percent clamped to 0 ... 100.
double scalar_for_percent(int percent);
// The one state of this process's output sessions; throws `mixed` when they differ.
VolumeState combine_sessions(const std::vector<VolumeState> &sessions);

// The volume adapter, bound to one endpoint.
class VolumeControl {
public:
    virtual ~VolumeControl() = default;
    virtual VolumeState read() = 0;
    virtual void set_percent(int percent) = 0;
    virtual void set_mute(bool muted) = 0;
};

// Opens the adapter for a device selection and kind ("input" or "output");
// throws VolumeUnavailable.
using VolumeOpener = std::function<std::unique_ptr<VolumeControl>(const Json &selection, const QString &kind)>;

// The Core Audio adapter. On this platform opening fails with `platform`.
std::unique_ptr<VolumeControl> open_windows_volume(const Json &selection, const QString &kind);

} // namespace ravelk
