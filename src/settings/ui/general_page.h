#pragma once
// The General tab: profile name, station callsign, location, JCC/JCG and
// the additional text.
#include "core/json.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace ravelk::settings {

class GeneralPage : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPage(QWidget *parent = nullptr);
    // name: the profile's name; working: the settings tree (shown profile).
    void load(const QString &name, const Json &working);
    // Writes station_callsign (normalised) and station.* into working.
    void read(Json &working) const;
    QString name_text() const;
    // The callsign field differs from the working value.
    bool call_changed(const Json &working) const;

    QLineEdit *profile_name_edit;
    QLineEdit *my_call;
    QLineEdit *qth;
    QLineEdit *jcc;
    QPlainTextEdit *text;
};

} // namespace ravelk::settings
