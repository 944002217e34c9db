#pragma once
// The explanation shown before an update: what it does, what it keeps, and
// the way to choose the release ZIP.
#include <QDialog>

class QLabel;
class QPushButton;

namespace ravelk::updater {

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget *parent = nullptr);

    QLabel *explanation() const { return explanation_; }
    QLabel *warning() const { return warning_; }
    QPushButton *choose_button() const { return choose_; }
    QPushButton *cancel_button() const { return cancel_; }

private:
    QLabel *explanation_ = nullptr;
    QLabel *warning_ = nullptr;
    QPushButton *choose_ = nullptr;
    QPushButton *cancel_ = nullptr;
};

} // namespace ravelk::updater
