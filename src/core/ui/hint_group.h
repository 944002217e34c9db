#pragma once
// Group boxes that carry a caption or a control on their border.
#include <QGroupBox>

class QLabel;

namespace ravelk {

// A group box with a second caption at the right end of its top border,
// shown only while the box is wide enough for title and caption.
class HintGroupBox : public QGroupBox {
    Q_OBJECT
public:
    HintGroupBox(const QString &title, const QString &hint, QWidget *parent = nullptr);
    QLabel *hint_label() const { return hint_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place_hint();
    QLabel *hint_;
};

// A group box with an interactive control (a check box, say) at the right
// end of its top border, outside the content layout.
class HeaderControlGroupBox : public QGroupBox {
    Q_OBJECT
public:
    HeaderControlGroupBox(const QString &title, QWidget *control, QWidget *parent = nullptr);
    QWidget *control() const { return control_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place_control();
    QWidget *control_;
};

// A group box with a caption across the right end of its bottom border.
class FooterHintGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit FooterHintGroupBox(const QString &title, QWidget *parent = nullptr);
    void set_footer(const QString &text);
    QLabel *footer_label() const { return footer_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place_footer();
    QLabel *footer_;
};

} // namespace ravelk
