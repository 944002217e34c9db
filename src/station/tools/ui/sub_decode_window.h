#pragma once
// The sub-decoder window: the spectrum strip with the A (red) and B (blue)
// mark and space lines, each side's "Auto sweep" box and offset, and two
// columns of decoded lines. A view of `SubDecoder`.
#include <QDialog>
#include <QPlainTextEdit>
#include <QWidget>
#include <array>
#include <optional>

class QCheckBox;
class QLabel;

namespace ravelk {

class ConfigStore;
class SubDecoder;

inline constexpr const char *SUB_COLORS[2] = {"#dd3030", "#3154d7"};
inline constexpr const char *SUB_TINTS[2] = {"#f5e8e8", "#e8eef8"};

class SubSpectrum : public QWidget {
    Q_OBJECT
public:
    explicit SubSpectrum(SubDecoder &decoder, QWidget *parent = nullptr);
    double x_of(double hz) const;
    // The side whose handle lies within 14 px of the pointer (A on a tie).
    std::optional<int> handle_at(double x, double y) const;
    void drag_to(double x);

    std::optional<int> drag;
    double drag_x = 0.0;
    double drag_centre = 0.0;

signals:
    void moved(int side, double hz);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SubDecoder &decoder_;
};

class SubTextOutput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SubTextOutput(QWidget *parent = nullptr);
    void add_line(const QString &text, const QColor &background);

signals:
    void line_clicked(const QString &text);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class SubDecodeWindow : public QDialog {
    Q_OBJECT
public:
    SubDecodeWindow(SubDecoder &decoder, ConfigStore &store, QWidget *main);
    ~SubDecodeWindow() override;

    SubDecoder &decoder;
    SubSpectrum *scope = nullptr;
    std::array<QCheckBox *, 2> checks{};
    std::array<QLabel *, 2> offsets{};
    std::array<SubTextOutput *, 2> outputs{};

public slots:
    // Characters of the main window's bridge.
    void sub_char(int side, const QString &character);
    void main_char(const QString &character);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void apply_labels();
    ConfigStore &store_;
};

}  // namespace ravelk
