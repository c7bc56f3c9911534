// Windows ends a GUI program's session through WM_QUERYENDSESSION, which Qt reports as a
// request to commit data before the application quits.

#include "platform/end_request.h"

#include <QGuiApplication>

namespace brimlo {

struct EndRequestWatch::Source {};

EndRequestWatch::EndRequestWatch(QObject *parent) : QObject(parent), m_source(std::make_unique<Source>()) {
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { Q_EMIT endRequested(++m_count); });
}

EndRequestWatch::~EndRequestWatch() = default;

} // namespace brimlo
