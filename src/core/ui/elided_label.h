#pragma once
// A plain-text label of a fixed number of lines: a longer line is cut with
// "…" instead of wrapping, so the label never grows with its text and never
// widens its window. text() stays the whole text; while anything is cut,
// the tooltip shows the whole text above the label's own tooltip.
#include <QLabel>

namespace ravelk {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr, int lines = 1);
    int lines() const { return lines_; }
    // True when the text does not fit the label's current width or lines.
    bool elided() const;
    // The lines as drawn at the current width.
    QStringList shown_lines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect text_rect() const;
    int lines_;
};

} // namespace ravelk
