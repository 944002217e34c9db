#pragma once
// The export file formats behind one small interface, and the run of an
// export on a background thread with its progress reported on the GUI
// thread. Each format builds the whole text first and writes the file
// atomically at the end.
#include "logbook/adif.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace ravelk {

class ExportFormat {
public:
    virtual ~ExportFormat() = default;
    // Writes the records at path; throws ValueError for a refusal and
    // IoError for a failed write, the destination then left as it was.
    // progress may be called from the calling thread after each record.
    virtual void write(const QString &path, const std::vector<QSORecord> &records,
                       const QStringList &protected_paths, const ExportProgress &progress) const = 0;
};

// ADI with the fields of an export profile; an .adi file in the log
// store's folder is refused.
class AdifExportFormat : public ExportFormat {
public:
    AdifExportFormat(QString profile, QString log_dir) : profile_(std::move(profile)), log_dir_(std::move(log_dir)) {}
    void write(const QString &path, const std::vector<QSORecord> &records, const QStringList &protected_paths,
               const ExportProgress &progress) const override;

private:
    QString profile_;
    QString log_dir_;
};

// HAMLOG V5 CSV in CP932.
class HamlogExportFormat : public ExportFormat {
public:
    explicit HamlogExportFormat(bool include_station) : include_station_(include_station) {}
    void write(const QString &path, const std::vector<QSORecord> &records, const QStringList &protected_paths,
               const ExportProgress &progress) const override;

private:
    bool include_station_;
};

// Carries an export's progress from its worker thread to the GUI thread.
class ExportProgressRelay : public QObject {
    Q_OBJECT
signals:
    void progress(qint64 done, qint64 total);
};

// Starts the export on a thread of its own. relay's progress signal is
// emitted from the worker (connect it to GUI objects: delivery is queued);
// done(error) runs once on the GUI thread, error empty on success. Nothing
// of the caller is touched from the worker: the job holds copies.
void start_export(QObject *parent, std::shared_ptr<const ExportFormat> format, const QString &path,
                  std::vector<QSORecord> records, QStringList protected_paths,
                  std::shared_ptr<ExportProgressRelay> relay, std::function<void(std::exception_ptr)> done);

// A relay deleted on its own thread whichever thread lets it go last.
std::shared_ptr<ExportProgressRelay> make_progress_relay();

} // namespace ravelk
