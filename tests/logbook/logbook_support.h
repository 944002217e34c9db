#pragma once
// Shared pieces of the logbook tests: a scratch installation root, the
// diagnostics lines written, and a second process made of this test binary.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace ravelk::test {

// A fresh folder per test; the installation root and the diagnostics point
// into it for the test's life.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    QString path(const QString &relative = {}) const;
    // The lines of var/diagnostics/<category>.log.
    QStringList diagnostics(const QString &category) const;

private:
    QTemporaryDir dir_;
};

// Starts this test binary as a child running the test named by filter,
// with RAVELK_LOGBOOK_CHILD set to role.
std::unique_ptr<QProcess> start_child(const QString &filter, const QString &role);

} // namespace ravelk::test
