#pragma once
// The ADIF export wizard (period and station callsign, bands, QSOs, confirm
// and save) and the HAMLOG CSV wizard, which differs only in its last page.
#include "logbook/ui/export_wizard_model.h"

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace ravelk {

class ADIFLog;
class ConfigStore;
class ExportFormat;

class ADIFExportDialog : public QDialog {
    Q_OBJECT
public:
    ADIFExportDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent = nullptr);

    void go_next();
    void go_back();
    void set_page(int index);
    // Ticks or clears every row of page 3.
    void check_all(bool checked);
    void update_count();
    // True while an export runs in the background.
    bool busy() const { return busy_; }

    // Asks for the destination; empty when cancelled. Tests replace it.
    std::function<QString(QWidget *parent, const QString &title, const QString &proposed, const QString &filter)>
        ask_save_path;
    // Opens a folder with the desktop's file browser. Tests replace it.
    std::function<bool(const QUrl &)> open_url;

    ExportWizardModel model;
    QString saved_path;

    QLabel *heading = nullptr;
    QComboBox *profile = nullptr;
    QLabel *profile_note = nullptr;
    QStackedWidget *pages = nullptr;
    QLabel *message = nullptr;
    QPushButton *back_button = nullptr;
    QPushButton *next_button = nullptr;
    QPushButton *close_button = nullptr;
    QDateTimeEdit *start = nullptr;
    QDateTimeEdit *end = nullptr;
    QLineEdit *station = nullptr;
    QVBoxLayout *band_box = nullptr;
    std::vector<QCheckBox *> band_checks;
    QTableWidget *table = nullptr;
    QLabel *count_label = nullptr;
    QLabel *summary = nullptr;
    QLabel *saved = nullptr;
    QPushButton *open_folder = nullptr;
    QProgressBar *progress = nullptr;
    // HAMLOG only.
    QCheckBox *include_station = nullptr;

protected:
    enum class Kind { Adif, Hamlog };
    ADIFExportDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent, Kind kind);

private:
    void build();
    void save();
    std::shared_ptr<const ExportFormat> export_format() const;

    ADIFLog &adif_;
    ConfigStore &store_;
    Kind kind_;
    bool busy_ = false;
};

class HamlogExportDialog : public ADIFExportDialog {
    Q_OBJECT
public:
    HamlogExportDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent = nullptr);
};

} // namespace ravelk
