/*
 * Maps the icon names the views use to one-character strings in the icon font; glyph() is the
 * lookup the Icon component draws with, names() lists every key, and both read the same table.
 */
#include "screens/components/icon_font.h"

#include <QFontDatabase>
#include <QHash>

namespace brimlo {

namespace {

// Code points of the font's glyphs, by their Material names.
const QHash<QString, char16_t> &glyphTable() {
    // This is a function-local static, built once on first use, and C++ guarantees that
    // initialisation runs once even under concurrent first calls. Each value is stored as a
    // char16_t, so a code point must fit in one UTF-16 unit to become the single QChar that
    // glyph() returns. Names must be unique, because a hash keeps one value per key. Adding an
    // icon means adding one pair here. No other code needs to change, because glyph() and names()
    // both read this table.
    static const QHash<QString, char16_t> table{
        {QStringLiteral("error_outline"), 0xe001},
        {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("refresh"), 0xe5d5},
        {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("open_in_new"), 0xe89e},
        {QStringLiteral("content_copy"), 0xe14d},
        {QStringLiteral("download"), 0xe2c4}, // file_download
        {QStringLiteral("arrow_forward"), 0xe5c8},
        {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("public"), 0xe80b},
        {QStringLiteral("alt_route"), 0xf184},
        {QStringLiteral("auto_awesome"), 0xe65f},
        {QStringLiteral("brightness_auto"), 0xe1ab},
        {QStringLiteral("light_mode"), 0xe518},
        {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("check"), 0xe5ca},
        {QStringLiteral("power_settings_new"), 0xe8ac},
        {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("language"), 0xe894},
        {QStringLiteral("speed"), 0xe9e4},
        {QStringLiteral("signal_cellular_alt"), 0xe202},
        {QStringLiteral("settings_ethernet"), 0xe8be},
        {QStringLiteral("devices"), 0xe1b1},
        {QStringLiteral("lan"), 0xeb2f},
        {QStringLiteral("shield"), 0xe9e0},
        {QStringLiteral("vpn_lock"), 0xe62f},
        {QStringLiteral("link"), 0xe157},
        {QStringLiteral("info"), 0xe88e},
        {QStringLiteral("error"), 0xe000},
        {QStringLiteral("network_check"), 0xe640},
        {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("hub"), 0xe9f4},
        {QStringLiteral("travel_explore"), 0xe2db},
        {QStringLiteral("route"), 0xeacd},
        {QStringLiteral("link_off"), 0xe16f},
        {QStringLiteral("hourglass_empty"), 0xe88b},
        {QStringLiteral("arrow_drop_down"), 0xe5c5},
        {QStringLiteral("arrow_upward"), 0xe5d8},
        {QStringLiteral("router"), 0xe328},
        {QStringLiteral("wifi"), 0xe63e},
        {QStringLiteral("wifi_off"), 0xe648},
        {QStringLiteral("sync"), 0xe627},
        {QStringLiteral("apps"), 0xe5c3},
        {QStringLiteral("playlist_add_check"), 0xe065},
        {QStringLiteral("block"), 0xe14b},
        {QStringLiteral("search"), 0xe8b6},
        {QStringLiteral("visibility"), 0xe8f4},
        {QStringLiteral("visibility_off"), 0xe8f5},
        {QStringLiteral("filter_list"), 0xe152},
        {QStringLiteral("arrow_back"), 0xe5c4},
        {QStringLiteral("radio_button_checked"), 0xe837},
        {QStringLiteral("radio_button_unchecked"), 0xe836},
    };
    return table;
}

} // namespace

IconFont::IconFont(QObject *parent) : QObject(parent) {}

QString IconFont::glyph(const QString &name) {
    const auto found = glyphTable().constFind(name);
    // A miss returns an empty QString, so an unknown name draws nothing instead of failing.
    return found == glyphTable().constEnd() ? QString() : QString(QChar(*found));
}

// QHash keys come in no defined order, so a caller that needs a stable list must sort it.
QStringList IconFont::names() { return glyphTable().keys(); }

} // namespace brimlo

#include "moc_icon_font.cpp"
