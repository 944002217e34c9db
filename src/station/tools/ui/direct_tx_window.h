#pragma once
// The direct-transmit window: a two-line field whose characters go on the
// air as they are typed. A view of `DirectTx`: the field shows the sent
// prefix black and bold and the pending tail blue-grey.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ravelk {

class ConfigStore;
class DirectTx;

class DirectTxWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *PENDING_COLOR = "#8899AF";

    DirectTxWindow(DirectTx &controller, ConfigStore &store, QWidget *main);
    ~DirectTxWindow() override;

    DirectTx &controller;
    void focus_input();
    void paint();

    QPlainTextEdit *editor = nullptr;
    QCheckBox *auto_box = nullptr;
    QComboBox *idle_timeout = nullptr;
    QPushButton *clear_button = nullptr;
    QPushButton *tx_button = nullptr;
    QLabel *status = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void text_changed();
    void apply_state();

    ConfigStore &store_;
    QWidget *main_;
    bool changing_ = false;
};

}  // namespace ravelk
