#pragma once
// RA Rovurar's setup: the choice of IQ input (page 1) and its settings
// (page 2). Accepting checks the input, stores the record under
// ui.ry_skimmer_inputs.<method> and keeps it as options.
#include "skimmer/skimmer_session.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace ravelk {
class ConfigStore;
}

namespace ravelk::ry_iq {
class RTLInput;
}

namespace ravelk::ry_skimmer {

class SkimmerSetup : public QDialog {
    Q_OBJECT
public:
    // current_hz: the radio's dial frequency, the centre's default.
    SkimmerSetup(QWidget *main, ConfigStore &store, std::optional<std::int64_t> current_hz, const QString &language);
    ~SkimmerSetup() override;

    std::optional<InputOptions> options;

    // Seams for tests: the folder question, the file questions, the browser.
    std::function<QString(const QString &start)> ask_folder;
    std::function<QString(const QString &title, const QString &start, const QString &filters)> ask_file;
    std::function<void(const QString &url)> open_url;
    // The installation root the ExtIO bridges are looked for under.
    QString root;

    void choose(const QString &method);
    void choose_dll_folder();
    void find_devices();
    void accept_options();
    void show_error(const QString &error);
    QString method() const { return method_; }
    InputOptions form() const;

    // Widgets the tests reach.
    QStackedWidget *pages = nullptr;
    QLineEdit *dll = nullptr;
    QListWidget *candidates = nullptr;
    QComboBox *model = nullptr, *device = nullptr, *hf_input = nullptr, *span = nullptr, *sound = nullptr,
              *rate = nullptr;
    QLineEdit *file = nullptr;
    QDoubleSpinBox *center = nullptr;
    QCheckBox *reverse = nullptr;
    QLabel *note = nullptr, *hint = nullptr, *method_label = nullptr;
    QPushButton *back = nullptr, *start = nullptr, *find = nullptr;

private:
    void show_rows();
    void update_hint();
    void set_row_visible(QWidget *field, bool on);

    ConfigStore &store_;
    std::optional<std::int64_t> current_hz_;
    QString method_;
    QFormLayout *form_ = nullptr;
    QWidget *model_row_ = nullptr, *dll_row_ = nullptr, *candidate_row_ = nullptr, *device_row_ = nullptr,
            *file_row_ = nullptr, *sound_row_ = nullptr, *buttons_row_ = nullptr;
    std::shared_ptr<ry_iq::RTLInput> rtl_;
};

} // namespace ravelk::ry_skimmer
