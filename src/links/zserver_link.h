#pragma once
// The Z-Server link: each logged QSO registered in a zLog Z-Server over
// TCP. This module holds the link's settings section `zlog` and its check.
#include "core/error.h"
#include "core/json.h"

#include <QString>

namespace ravelk::zserver_link {

// The error of the link: a catalogue key of the `zlink.` family and an
// optional detail. Its message is the key, or "key: detail".
class LinkError : public Error {
public:
    explicit LinkError(const QString &key, const QString &detail = {})
        : Error(detail.isEmpty() ? key : key + QStringLiteral(": ") + detail), key_(key), detail_(detail)
    {
    }
    const QString &key() const { return key_; }
    const QString &detail() const { return detail_; }

private:
    QString key_;
    QString detail_;
};

// DEFAULT_OPTIONS: enabled false, host "127.0.0.1", port 23, pc_name
// "RAVELK", operator "", tx 15, time_basis "UTC", decimal ".".
Json default_options();

// The checked settings: the defaults overlaid by every stored key (unknown
// keys kept), `enabled` true only when stored as true, `host` and `pc_name`
// trimmed, `operator` trimmed and upper-cased, `port` and `tx` whole
// numbers. Throws LinkError `zlink.bad_options` when anything is out of
// its rule.
Json options_checked(const Json &options);

} // namespace ravelk::zserver_link
