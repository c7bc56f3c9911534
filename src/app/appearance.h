#pragma once
// The look in use, for the views: the palette of the current brightness.

#include "app/palette.h"

#include <QObject>

namespace brimlo {

class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(brimlo::Palette palette READ palette NOTIFY changed)

public:
    explicit Appearance(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    Palette palette() const { return m_dark ? Palette::darkLook() : Palette::light(); }
    void setDark(bool dark);

    // The platform's own brightness, read from the application palette.
    static bool platformPrefersDark();

Q_SIGNALS:
    void changed();

private:
    bool m_dark = false;
};

} // namespace brimlo
