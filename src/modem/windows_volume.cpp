/*
 * Converts between volume scalars and percent, reduces failures to a short reason, and merges
 * session states into one. Opening an adapter here always throws, so callers get the `platform`
 * reason through the same error path as any other failure.
 */
#include "modem/windows_volume.h"

#include <algorithm>
#include <cmath>

namespace ravelk {

QString volume_reason(std::uint32_t hresult, const QString &fallback)
{
    switch (hresult) {
    case 0x88890001u: // AUDCLNT_E_NOT_INITIALIZED
        return QStringLiteral("not_ready");
    case 0x88890004u: // AUDCLNT_E_DEVICE_INVALIDATED
    case 0x88890026u: // AUDCLNT_E_RESOURCES_INVALIDATED
        return QStringLiteral("device");
    case 0x88890010u: // AUDCLNT_E_SERVICE_NOT_RUNNING
        return QStringLiteral("service");
    default:
        return fallback;
    }
}

VolumeUnavailable volume_error(std::exception_ptr error, const QString &fallback)
{
    try {
        // A null pointer throws nothing and falls through to the plain fallback at the end. The
        // specific types are caught first, so that their reason or code is not lost to a general
        // handler.
        if (error)
            std::rethrow_exception(error);
    } catch (const VolumeUnavailable &e) {
        return e;
    } catch (const CoreAudioError &e) {
        return VolumeUnavailable(volume_reason(e.code(), fallback), e.text());
    } catch (const std::exception &e) {
        return VolumeUnavailable(fallback, QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return VolumeUnavailable(fallback);
}

int percent_from_scalar(double scalar)
{
    // NaN and infinity have no integer value, so they are turned away before the cast. A scalar of
    // 0.125 gives 12.5, which rounds to 12.
    if (!std::isfinite(scalar))
        return 0;
    return std::clamp(static_cast<int>(std::nearbyint(scalar * 100.0)), 0, 100);
}

double scalar_for_percent(int percent)
{
    return std::clamp(percent, 0, 100) / 100.0;
}

VolumeState combine_sessions(const std::vector<VolumeState> &sessions)
{
    if (sessions.empty())
        throw VolumeUnavailable(QStringLiteral("not_ready"));
    // Percent and mute must both agree: 50 and 50 muted count as mixed.
    for (const VolumeState &s : sessions)
        if (!(s == sessions.front()))
            throw VolumeUnavailable(QStringLiteral("mixed"));
    return sessions.front();
}

std::unique_ptr<VolumeControl> open_windows_volume(const Json &, const QString &)
{
    // Core Audio exists only on Windows; the reason names the platform.
    throw VolumeUnavailable(QStringLiteral("platform"));
}

} // namespace ravelk
