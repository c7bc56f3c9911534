// The Windows personalization settings: apps' light theme, client-area animations and the
// accessibility text scale, read from the registry; Qt reports theme changes as palette changes.

#include "platform/desktop_look.h"

#include <QGuiApplication>
#include <QSettings>

namespace brimlo {

namespace {

DesktopLookValues readWindowsLook() {
    DesktopLookValues values;
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    values.prefersDark = personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    const QSettings accessibility(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Accessibility"),
                                  QSettings::NativeFormat);
    const int percent = accessibility.value(QStringLiteral("TextScaleFactor"), 100).toInt();
    values.textScale = percent > 0 ? percent / 100.0 : 1.0;
    const QSettings visual(QStringLiteral("HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics"),
                           QSettings::NativeFormat);
    values.reducedMotion = visual.value(QStringLiteral("MinAnimate"), QStringLiteral("1")).toString() == u"0";
    return values;
}

} // namespace

void followDesktopLook(DesktopLook &look) {
    look.setValues(readWindowsLook());
    QObject::connect(qGuiApp, &QGuiApplication::paletteChanged, &look,
                     [&look] { look.setValues(readWindowsLook()); });
}

} // namespace brimlo
