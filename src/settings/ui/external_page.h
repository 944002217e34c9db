#pragma once
// The External control tab: the second serial line for pre-keying outside
// equipment or keying the radio's PTT, with the hold-to-test button.
#include "core/json.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace ravelk::settings {

class ExternalPage : public QWidget {
    Q_OBJECT
public:
    explicit ExternalPage(QWidget *parent = nullptr);
    void load(const Json &external);
    // The external values record, read from the widgets.
    Json values() const;

    QCheckBox *enabled;
    QComboBox *role;
    QComboBox *port;
    QComboBox *line;
    QDoubleSpinBox *delay;
    QCheckBox *reverse;
    QPushButton *test_button;
    QLabel *test_status;

signals:
    // A change that stops a running hold test (not the lead time).
    void hold_test_interrupted();
};

} // namespace ravelk::settings
