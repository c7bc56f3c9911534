#pragma once
// What the desktop asks of the client's look: a dark or light preference, whether animations
// are wanted, and the text scale. The platform's follower keeps the values current without
// blocking; tests set them directly.

#include <QObject>

#include <memory>

namespace brimlo {

struct DesktopLookValues {
    bool prefersDark = false;
    bool reducedMotion = false;
    double textScale = 1.0;
    bool operator==(const DesktopLookValues &) const = default;
};

class DesktopLook : public QObject {
    Q_OBJECT
public:
    explicit DesktopLook(DesktopLookValues values = {}, QObject *parent = nullptr);

    const DesktopLookValues &values() const { return m_values; }
    void setValues(const DesktopLookValues &values);

Q_SIGNALS:
    void changed();

private:
    DesktopLookValues m_values;
};

// Starts following this platform's desktop settings into look: the first values and every
// later change arrive through the event loop. The follower lives as long as look.
void followDesktopLook(DesktopLook &look);

} // namespace brimlo
