/*
 * Declares a multi-page dialog that carries log records through selection and form entry to
 * Cabrillo text ready to save. The pages live in one QStackedWidget, with back and next steps
 * moving between them. Form inputs are recorded in a table of keyed fields, so code can reach a
 * value by string key instead of by widget. The chosen profile, its stored forms, the selection
 * and the last score are shared state that the page methods work on.
 */
#pragma once
// The Cabrillo export wizard: format, QSO selection with an export copy,
// the contest pages of JARL World Wide RTTY and CQ WW RTTY DX, the header
// form, review and save. Nothing edited here reaches the log files.
#include "logbook/cabrillo.h"
#include "logbook/jarl_score.h"
#include "logbook/ui/cabrillo_selection.h"

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Only pointers to these widgets appear below, so names are enough here; a source file that calls
// their methods must include the real Qt headers.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableView;
class QTableWidget;

namespace ravelk {

class ADIFLog;
class ConfigStore;

// Most widgets and state are public, so code outside the class can depend on these member names;
// check callers before renaming one.
class CabrilloDialog : public QDialog {
    Q_OBJECT
public:
    // `var_dir`: where a failed save's diagnostic record goes (the
    // installation's var folder when empty).
    CabrilloDialog(ADIFLog &adif, ConfigStore &store, QWidget *parent = nullptr, QString var_dir = QString());

    // Static and given the store directly, so it can be called without building a dialog.
    static QString store_call(const ConfigStore &store);
    QString value(const QString &key) const;
    void set_value(const QString &key, const QString &value);
    // Returns by value: changing the result does not change the form, which needs set_value().
    cabrillo::Info info() const;
    void configure_profile(const QString &key);
    void category_changed();
    void go_next();
    void go_back();
    void _set_page(int index);
    void save_file();
    void record_diagnostic(const QString &context, const QString &kind, const QString &message);

    // QSO page.
    void reload();
    void apply_filter();
    void set_period();
    void change_zone(const QString &name);
    // Not const, unlike current_filter(), so do not assume the dialog is unchanged after the call.
    CabrilloSelection::Selected selected_entries();
    CabrilloFilter current_filter() const;
    void _display_datetime(QDateTimeEdit *field, const QDateTime &instant) const;
    QDateTime _read_datetime(QDateTimeEdit *field, bool end) const;

    // Contest pages.
    void _cq_default_period();
    bool _cq_prepare_period();
    void _jarl_site_changed();
    LocationOverrides _jarl_overrides() const;
    // The result may be empty, so test it before reading a score.
    std::optional<Score> _jarl_recalculate();

    // Injectable for tests: the save-file question, the URL opener and the
    // reload question.
    std::function<QString(QWidget *, const QString &title, const QString &proposed, const QString &filters)>
        ask_save_path;
    // Invoking an empty std::function throws std::bad_function_call, so replace these hooks with a
    // callable rather than clearing them.
    std::function<bool(const QUrl &)> open_url;
    std::function<bool(QWidget *, const QString &title, const QString &text)> ask_reload;

    QString profile = QStringLiteral("generic");
    // Empty is distinct from any key. At construction `profile` is "generic" while this holds
    // nothing, so the two do not match yet.
    std::optional<QString> loaded_profile;
    // Indexing with [] inserts a default Info for an unknown key; use find() to test for presence.
    std::map<QString, cabrillo::Info> profile_forms;
    QString body;
    QString saved_path;
    std::optional<Score> jarl_score_result;
    CabrilloSelection *selection = nullptr;

    // Ties a string key to its input widget. The widget is held as a plain QWidget, so `kind` must
    // agree with its real type before any cast. A bare `Field f;` leaves page, kind and both
    // pointers uninitialised.
    struct Field {
        QString key;
        int page;
        enum Kind { Line, Multi, List } kind;
        QWidget *widget;
        QFormLayout *form;
    };
    // Growing this vector can move its elements, so do not keep a Field pointer across an
    // insertion.
    std::vector<Field> fields;

    // The widget pointers from here down start null and are unusable until their page is built. Qt
    // deletes child widgets with their parent, so no destructor is declared for them.
    QLabel *heading = nullptr;
    QStackedWidget *pages = nullptr;
    QLabel *cq_warning = nullptr;
    QLabel *error = nullptr;
    QPushButton *back_button = nullptr;
    QPushButton *next_button = nullptr;
    QPushButton *close_button = nullptr;
    QButtonGroup *format_group = nullptr;
    // QSO page.
    QSpinBox *year = nullptr;
    QPushButton *period_button = nullptr;
    QComboBox *zone_choice = nullptr;
    QLabel *period_note = nullptr;
    QDateTimeEdit *start = nullptr;
    QDateTimeEdit *end = nullptr;
    QLineEdit *station_filter = nullptr;
    QComboBox *band_filter = nullptr;
    QLabel *filter_note = nullptr;
    QTableView *table = nullptr;
    QComboBox *tx_choice = nullptr;
    QLabel *count_label = nullptr;
    // Header form extras.
    QCheckBox *jarl_portable = nullptr;
    QLabel *layout_help = nullptr;
    QComboBox *club_list = nullptr;
    // Review.
    QLabel *summary = nullptr;
    QPlainTextEdit *warnings = nullptr;
    QPlainTextEdit *preview = nullptr;
    QLabel *saved = nullptr;
    QPushButton *folder_button = nullptr;
    QPushButton *submit_button = nullptr;
    QCheckBox *declaration = nullptr;
    // CQ WW setup.
    QComboBox *cq_region = nullptr;
    QSpinBox *cq_year = nullptr;
    // Separate editors from `start` and `end` on the QSO page; setting one pair does not by itself
    // move the other.
    QDateTimeEdit *cq_start = nullptr;
    QDateTimeEdit *cq_end = nullptr;
    QLineEdit *cq_call = nullptr;
    // JARL pages.
    QComboBox *jarl_op = nullptr;
    QComboBox *jarl_power = nullptr;
    QSpinBox *jarl_watts = nullptr;
    QComboBox *jarl_site = nullptr;
    QComboBox *jarl_continent = nullptr;
    QLineEdit *jarl_entity = nullptr;
    QCheckBox *jarl_away = nullptr;
    QLineEdit *jarl_prefecture = nullptr;
    QTableWidget *score_table = nullptr;
    QLabel *score_result = nullptr;
    QPlainTextEdit *score_details = nullptr;

private:
    void build_format_page();
    void build_qso_page();
    void build_form_pages();
    void build_review_page();
    void build_cq_page();
    void build_jarl_pages();
    const Field *field(const QString &key) const;
    void set_field_visible(const QString &key, bool visible);
    void set_error(const QString &text);
    QString var_folder() const;
    bool build_preview();

    // Held by reference, so the log and the store must both outlive the dialog.
    ADIFLog &adif_;
    ConfigStore &store_;
    QString var_dir_;
    // Already true before the constructor body runs. Qt setters can emit change signals while
    // pages are being built, when later widget pointers are still null.
    bool building_ = true;
};

} // namespace ravelk
