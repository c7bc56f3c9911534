/*
 * Exposes the gate layout functions to QML as static calls. Only access adds anything: it supplies
 * whether the current platform is Android, so the views need not pass it.
 */
#include "screens/gates/gate_rules.h"

#include "platform/platform_name.h"
#include "screens/gates/gate_layout.h"

namespace brimlo {

AccessLayout GateRules::access(double width, double height, double textScale, bool televisionMode) {
    return accessLayout(width, height, textScale, currentPlatformName() == androidPlatform(), televisionMode);
}

bool GateRules::versionArrowDown(double cardWidth, double textScale) {
    return brimlo::versionArrowDown(cardWidth, textScale);
}

bool GateRules::promptCompact(double width, double textScale) { return updatePromptCompact(width, textScale); }

bool GateRules::failureRetryFullWidth(double width, double textScale) {
    return brimlo::failureRetryFullWidth(width, textScale);
}

} // namespace brimlo

#include "moc_gate_rules.cpp"
