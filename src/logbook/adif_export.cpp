// The ADIF export: a chosen set of logged QSOs written as a new ADI file.
#include "core/error.h"
#include "logbook/adif.h"
#include "logbook/log_files.h"
#include "logbook/zlog_export.h"

#include <QFileInfo>

namespace ravelk
{

namespace lf = log_files;

void export_adif(const QString &path, const std::vector<QSORecord> &records,
                 const QStringList &protected_paths, const QString &profile, const QString &log_dir,
                 const ExportProgress &progress)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != u"adi" && suffix != u"adif")
        throw ValueError("ADIFファイル（.adiまたは.adif）を選んでください。");
    const QString target = lf::resolved_path(path);
    for (const QString &p : protected_paths)
        if (!p.isEmpty() && lf::resolved_path(p) == target)
            throw ValueError("元のADIFログには上書きできません。別の保存先を選んでください。");
    // The log store reads every .adi of its folder: an export saved there
    // would join the log at the next start and double its QSOs.
    if (!log_dir.isEmpty() && QFileInfo(target).suffix().compare(QStringLiteral("adi"), Qt::CaseInsensitive) == 0 &&
        QFileInfo(target).absolutePath() == lf::resolved_path(log_dir))
        throw ValueError("元のADIFログには上書きできません。別の保存先を選んでください。");
    if (records.empty())
        throw ValueError("出力するQSOを1件以上選択してください。");

    QString text = adif_header();
    static const QString eor = QStringLiteral("<EOR>\r\n");
    const qsizetype total = qsizetype(records.size());
    qsizetype done = 0;
    for (const QSORecord &qso : records) {
        QString record = adif_record(qso);
        const QString extra = zlog_export::extra_fields(qso, profile);
        if (!extra.isEmpty()) {
            // adif_record ends in " <EOR>" CR LF; the fields go after its blank.
            record.insert(record.size() - eor.size(), extra);
        }
        text += record;
        if (progress)
            progress(++done, total);
    }
    lf::atomic_write(target, text.toUtf8(), QStringLiteral(".ravelk-adif-"));
}

} // namespace ravelk
