#pragma once
// A small text field for a whole number from 1 to 99.
#include <QLineEdit>

namespace ravelk {

class NumberEdit : public QLineEdit {
    Q_OBJECT
public:
    NumberEdit(int default_value, int value, QWidget *parent = nullptr);

    // The text after Unicode NFKC (full-width digits become ASCII) and
    // trimming: an optional sign and digits, clamped to 1–99; otherwise
    // the default.
    int value() const;
    // Replaces the text by value().
    void normalize();

    // The value of a text by the rule of value().
    static int parse(const QString &text, int default_value);

private:
    int default_;
};

} // namespace ravelk
