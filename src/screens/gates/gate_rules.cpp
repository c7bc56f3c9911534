#include "screens/gates/gate_rules.h"

#include "platform/platform_name.h"
#include "screens/gates/gate_layout.h"

namespace brimlo {

QVariantMap GateRules::access(double width, double height, double textScale, bool televisionMode) {
    const AccessLayout layout =
        accessLayout(width, height, textScale, currentPlatformName() == androidPlatform(), televisionMode);
    return {{QStringLiteral("qrOffered"), layout.qrOffered}, {QStringLiteral("sideBySide"), layout.sideBySide},
            {QStringLiteral("gap"), layout.gap},             {QStringLiteral("qrSide"), layout.qrSide},
            {QStringLiteral("panelWidth"), layout.panelWidth}, {QStringLiteral("padding"), layout.padding}};
}

QVariantMap GateRules::update(double width, double height, double textScale) {
    const UpdateLayout layout = updateLayout(width, height, textScale);
    return {{QStringLiteral("sideBySide"), layout.sideBySide},
            {QStringLiteral("verticalPadding"), layout.verticalPadding},
            {QStringLiteral("horizontalPadding"), layout.horizontalPadding}};
}

bool GateRules::versionArrowDown(double cardWidth, double textScale) {
    return brimlo::versionArrowDown(cardWidth, textScale);
}

bool GateRules::promptCompact(double width, double textScale) { return updatePromptCompact(width, textScale); }

bool GateRules::failureRetryFullWidth(double width, double textScale) {
    return brimlo::failureRetryFullWidth(width, textScale);
}

} // namespace brimlo
