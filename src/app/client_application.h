#pragma once
// Builds the view tree: registers the C++ items, provides the look and the copy table to
// the views, and loads the application window.

#include "app/appearance.h"
#include "copy/copy_provider.h"

#include <QObject>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace brimlo {

class ClientApplication : public QObject {
    Q_OBJECT

public:
    explicit ClientApplication(QObject *parent = nullptr);
    ~ClientApplication() override;

    // Loads the window; false when the views could not be built.
    bool load();
    QQuickWindow *window() const { return m_window; }
    QQmlApplicationEngine &engine() { return *m_engine; }
    Appearance &appearance() { return m_appearance; }

private:
    Appearance m_appearance;
    CopyProvider m_copy;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

} // namespace brimlo
