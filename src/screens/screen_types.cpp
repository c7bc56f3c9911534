/*
 * Registers the C++ items that the QML pages import from Brimlo.Items.
 */
#include "screens/screen_types.h"

#include "screens/components/wordmark_item.h"

#include <QQmlEngine>

namespace brimlo {

void registerScreenTypes() {
    qmlRegisterType<WordmarkItem>("Brimlo.Items", 1, 0, "WordmarkItem");
}

} // namespace brimlo
