#pragma once
// A grid that re-wraps its widgets into as many columns as fit the width
// its owner gives to reflow().
#include <QGridLayout>
#include <QList>
#include <QPointer>

namespace ravelk {

class FlowLayout : public QGridLayout {
    Q_OBJECT
public:
    explicit FlowLayout(QWidget *parent = nullptr);

    // Appends the widget in row 0, next column.
    void addWidget(QWidget *widget);
    // Wraps the layout in a plain widget and adds that.
    void addLayout(QLayout *layout);
    // Accepted for symmetry with box layouts; they do nothing here.
    void addSpacing(int size);
    void addStretch(int stretch = 0);

    // Re-places the visible widgets into as many columns as fit `width`.
    void reflow(int width);

    // The column count of the last reflow that placed widgets (0 before).
    int columns() const { return columns_; }

private:
    QList<QPointer<QWidget>> widgets_;
    QList<QWidget *> placed_;
    int columns_ = 0;
};

} // namespace ravelk
