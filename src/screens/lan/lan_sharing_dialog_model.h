#pragma once
// The LAN sharing dialog's state: one address lookup per opening or retry, the endpoints built
// on its first address, and which endpoint was copied last. Made by the dialog, it looks up
// once when the dialog's declaration is complete (one model per opening).

#include "desktop/lan_addresses.h"
#include "screens/components/screen_context.h"
#include "screens/lan/lan_endpoints.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class LanSharingDialogModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // "loading", "unavailable" (failed or no address) or "ready".
    Q_PROPERTY(QString lookupState READ lookupState NOTIFY lookupChanged)
    // [{label, url}], SOCKS5 then HTTP, while ready.
    Q_PROPERTY(QVariantList endpoints READ endpoints NOTIFY lookupChanged)
    // The two URLs while ready, else empty.
    Q_PROPERTY(QString socksUrl READ socksUrl NOTIFY lookupChanged)
    Q_PROPERTY(QString httpUrl READ httpUrl NOTIFY lookupChanged)
    Q_PROPERTY(QString copiedEndpoint READ copiedEndpoint NOTIFY copiedChanged)

public:
    enum class Lookup { loading, unavailable, ready };

    explicit LanSharingDialogModel(QObject *parent = nullptr) : QObject(parent) {}

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    void classBegin() override {}
    // The opening's lookup, with the context its declaration gave.
    void componentComplete() override { lookUp(); }

    QString lookupState() const;
    QVariantList endpoints() const;
    QString socksUrl() const { return m_endpoints.size() > 0 ? m_endpoints.at(0).url : QString(); }
    QString httpUrl() const { return m_endpoints.size() > 1 ? m_endpoints.at(1).url : QString(); }
    QString copiedEndpoint() const { return m_copied; }

    // Starts a lookup (a running one is dropped) and clears the copied mark.
    Q_INVOKABLE void lookUp();
    // Puts the endpoint's URL on the clipboard and marks it copied once it is there.
    Q_INVOKABLE void copy(const QString &label);

    void lookupFinished(int generation, Lookup state, const QStringList &addresses);

Q_SIGNALS:
    void contextChanged();
    void lookupChanged();
    void copiedChanged();

private:
    void setCopied(const QString &label);

    QPointer<ScreenContext> m_context;
    Lookup m_state = Lookup::loading;
    QList<LanEndpoint> m_endpoints;
    QString m_copied;
    int m_generation = 0;
};

} // namespace brimlo
