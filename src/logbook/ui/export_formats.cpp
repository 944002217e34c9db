/*
 * Passes export calls on to the ADIF and HAMLOG writers and runs either one as a background job,
 * whose progress leaves through a relay signal and whose outcome goes to a callback.
 */
#include "logbook/ui/export_formats.h"

#include "core/ui/background.h"
#include "logbook/hamlog_csv.h"

namespace ravelk {

void AdifExportFormat::write(const QString &path, const std::vector<QSORecord> &records,
                             const QStringList &protected_paths, const ExportProgress &progress) const
{
    export_adif(path, records, protected_paths, profile_, log_dir_, progress);
}

void HamlogExportFormat::write(const QString &path, const std::vector<QSORecord> &records,
                               const QStringList &protected_paths, const ExportProgress &progress) const
{
    hamlog_csv::export_hamlog(path, records, protected_paths, include_station_, progress);
}

// The worker may drop the last reference, so the deleter only posts the deletion, which the event
// loop of the relay's own thread carries out.
std::shared_ptr<ExportProgressRelay> make_progress_relay()
{
    return std::shared_ptr<ExportProgressRelay>(new ExportProgressRelay, [](ExportProgressRelay *relay) {
        relay->deleteLater();
    });
}

void start_export(QObject *parent, std::shared_ptr<const ExportFormat> format, const QString &path,
                  std::vector<QSORecord> records, QStringList protected_paths,
                  std::shared_ptr<ExportProgressRelay> relay, std::function<void(std::exception_ptr)> done)
{
    start_background_job(
        parent, QStringLiteral("export"),
        [format = std::move(format), path, records = std::move(records),
         protected_paths = std::move(protected_paths), relay = std::move(relay)] {
            // The job owns the relay reference used here; a null relay just means no progress is
            // reported.
            format->write(path, records, protected_paths, [&relay](qsizetype n, qsizetype total) {
                if (relay)
                    emit relay->progress(n, total);
            });
        },
        [done = std::move(done)](std::exception_ptr error) { done(error); });
}

} // namespace ravelk
