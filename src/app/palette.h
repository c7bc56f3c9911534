#pragma once
// The two looks of the client: named colour roles, several of which carry meaning
// (connection state, latency, traffic direction, speed limit).

#include <QColor>
#include <QObject>

namespace brimlo {

struct Palette {
    Q_GADGET
    Q_PROPERTY(bool dark MEMBER dark CONSTANT)
    Q_PROPERTY(QColor brand MEMBER brand CONSTANT)
    Q_PROPERTY(QColor brandStrong MEMBER brandStrong CONSTANT)
    Q_PROPERTY(QColor positive MEMBER positive CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(QColor limit MEMBER limit CONSTANT)
    Q_PROPERTY(QColor download MEMBER download CONSTANT)
    Q_PROPERTY(QColor upload MEMBER upload CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceRaised MEMBER surfaceRaised CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary MEMBER textTertiary CONSTANT)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor wordmarkEnd READ wordmarkEnd CONSTANT)

public:
    bool dark = false;
    QColor brand, brandStrong, positive, warning, danger, limit, download, upload;
    QColor background, surface, surfaceRaised, outline, textPrimary, textSecondary, textTertiary, shadow;

    static Palette light();
    static Palette darkLook();

    // The end of the wordmark gradient: 58 % of the way from brand to limit.
    QColor wordmarkEnd() const;
    // Colour of a round-trip time: positive up to 119 ms, warning to 259 ms, danger from 260 ms.
    Q_INVOKABLE QColor latencyColor(int milliseconds) const;
};

// Linear blend of two colours in RGB, t in [0, 1].
QColor mixColors(const QColor &from, const QColor &to, double t);

} // namespace brimlo
