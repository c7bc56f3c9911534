/*
 * Holds the dark-or-light flag and emits changed only when a new value differs from the current
 * one.
 */
#include "app/appearance.h"

#include <QGuiApplication>
#include <QPalette>

namespace brimlo {

Appearance::Appearance(QObject *parent) : QObject(parent) {}

void Appearance::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

bool Appearance::platformPrefersDark() {
    // A window colour with lightness below 128, on Qt's 0 to 255 scale, counts as a dark platform.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace brimlo
