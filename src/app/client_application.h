#pragma once
// Builds the view tree: registers the C++ items, provides the look and the copy table to
// the views, and loads the application window.

#include "app/appearance.h"
#include "controller/app_scope.h"
#include "copy/copy_provider.h"

#include <QObject>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace brimlo {

class RootViewModel;

class ClientApplication : public QObject {
    Q_OBJECT

public:
    // factories replace long-lived objects in tests; the defaults build the real client.
    explicit ClientApplication(AppScope::Factories factories = {}, QObject *parent = nullptr);
    ~ClientApplication() override;

    // Loads the window; false when the views could not be built.
    bool load();
    QQuickWindow *window() const { return m_window; }
    QQmlApplicationEngine &engine() { return *m_engine; }
    Appearance &appearance() { return m_appearance; }
    AppScope &scope() { return *m_scope; }

    // Lets go of the views and the controller, and waits until the runtime has stopped.
    void shutdown();

private:
    std::unique_ptr<AppScope> m_scope;
    Appearance m_appearance;
    CopyProvider m_copy;
    std::unique_ptr<RootViewModel> m_root;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace brimlo
