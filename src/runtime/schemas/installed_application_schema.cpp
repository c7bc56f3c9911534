/*
 * Validates a JSON object describing an installed application and builds an InstalledApplication
 * from it; it also maps a whole array of such objects in array order. package_name and name must
 * be non-blank strings. is_system and icon_png are optional, and null counts the same as absent.
 * The search key is derived last from the two validated names.
 */
#include "runtime/schemas/installed_application_schema.h"

#include "runtime/schemas/schema_rules.h"
#include "protocol/json_text.h"

namespace brimlo {

InstalledApplication parseInstalledApplication(const Json &object) {
    requireFields(object, QStringLiteral("installed application"), {"package_name", "name"}, {"icon_png", "is_system"});
    InstalledApplication application;
    application.packageName =
        requireNotBlankString(object["package_name"], QStringLiteral("installed application.package_name"));
    application.name = requireNotBlankString(object["name"], QStringLiteral("installed application.name"));
    // A null or absent is_system leaves the default false.
    const Json &isSystem = memberOrNull(object, "is_system");
    if (!isSystem.is_null())
        application.isSystem = requireBool(isSystem, QStringLiteral("installed application.is_system"));
    // JSON text has no byte strings, so over the line protocol only null or absent pass here.
    const Json &icon = memberOrNull(object, "icon_png");
    if (!icon.is_null()) {
        if (!icon.is_binary())
            failSchema(QStringLiteral("installed application.icon_png 必须是二进制数据"));
        const auto &bytes = icon.get_binary();
        // An empty byte string leaves iconPng as std::nullopt, so an empty icon and a missing icon
        // compare equal.
        if (!bytes.empty())
            application.iconPng = QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size()));
    }
    // Built only after both names are final. operator== ignores searchKey because it follows
    // entirely from name and packageName.
    application.searchKey = InstalledApplication::searchKeyFor(application.name, application.packageName);
    return application;
}

QList<InstalledApplication> parseInstalledApplications(const Json &value) {
    const QString path = QStringLiteral("installed applications");
    requireArray(value, path);
    QList<InstalledApplication> applications;
    applications.reserve(static_cast<qsizetype>(value.size()));
    // Each element must be an object. The index and the path are handed over so the element checks
    // know which array position they are looking at.
    for (qsizetype index = 0; index < static_cast<qsizetype>(value.size()); ++index)
        applications.append(parseInstalledApplication(requireElementObject(value, index, path)));
    return applications;
}

} // namespace brimlo
