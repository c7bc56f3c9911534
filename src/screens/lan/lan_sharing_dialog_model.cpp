/*
 * Runs an asynchronous LAN address lookup and turns its outcome into the dialog's state, endpoints
 * and copied mark. lookUp bumps a generation counter, resets to loading and starts a coroutine
 * that holds a guarded pointer to the model. The coroutine reports back through lookupFinished,
 * which drops any answer whose generation is no longer current. copy writes a ready endpoint's URL
 * to the clipboard and records its label once the clipboard reads it back.
 */
#include "screens/lan/lan_sharing_dialog_model.h"

#include <QClipboard>
#include <QGuiApplication>

namespace brimlo {

namespace {

// An exception from starting or awaiting the lookup counts as a failure, and the guarded pointer
// skips reporting when the model was destroyed meanwhile.
QCoro::Task<void> runLanLookup(QPointer<LanSharingDialogModel> dialog, LanAddressLookup lookup, int generation) {
    QStringList addresses;
    bool failed = false;
    try {
        auto looking = lookup();
        addresses = co_await looking;
    } catch (...) {
        // The unavailable view with its retry says it all.
        failed = true;
    }
    if (!dialog)
        co_return;
    // An empty address list is treated like a failure, so the dialog shows unavailable rather than
    // ready with no endpoints.
    const bool none = failed || addresses.isEmpty();
    dialog->lookupFinished(generation,
                           none ? LanSharingDialogModel::Lookup::unavailable : LanSharingDialogModel::Lookup::ready,
                           addresses);
}

} // namespace

void LanSharingDialogModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_context = context;
    Q_EMIT contextChanged();
}

QString LanSharingDialogModel::lookupState() const {
    switch (m_state) {
    case Lookup::loading:
        return QStringLiteral("loading");
    case Lookup::unavailable:
        return QStringLiteral("unavailable");
    case Lookup::ready:
        break;
    }
    return QStringLiteral("ready");
}

QVariantList LanSharingDialogModel::endpoints() const {
    QVariantList rows;
    for (const LanEndpoint &endpoint : m_endpoints)
        rows.append(QVariantMap{{QStringLiteral("label"), endpoint.label}, {QStringLiteral("url"), endpoint.url}});
    return rows;
}

void LanSharingDialogModel::lookUp() {
    // Incrementing first gives any lookup still running an old generation, so its late answer is
    // ignored.
    const int generation = ++m_generation;
    m_state = Lookup::loading;
    m_endpoints.clear();
    Q_EMIT lookupChanged();
    setCopied({});
    // Without a context or a lookup function, the result is reported at once as unavailable under
    // the same generation.
    const LanAddressLookup lookup = m_context ? m_context->lanAddressLookup() : LanAddressLookup();
    if (!lookup) {
        lookupFinished(generation, Lookup::unavailable, {});
        return;
    }
    runLanLookup(QPointer<LanSharingDialogModel>(this), lookup, generation);
}

void LanSharingDialogModel::lookupFinished(int generation, Lookup state, const QStringList &addresses) {
    if (generation != m_generation)
        return;
    m_state = state;
    m_endpoints = state == Lookup::ready ? lanEndpoints(addresses) : QList<LanEndpoint>();
    Q_EMIT lookupChanged();
}

void LanSharingDialogModel::copy(const QString &label) {
    for (const LanEndpoint &endpoint : std::as_const(m_endpoints)) {
        if (endpoint.label != label)
            continue;
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        clipboard->setText(endpoint.url);
        // A clipboard that did not take the text leaves the row unmarked.
        if (clipboard->text() == endpoint.url)
            setCopied(label);
        return;
    }
}

void LanSharingDialogModel::setCopied(const QString &label) {
    if (label == m_copied)
        return;
    m_copied = label;
    Q_EMIT copiedChanged();
}

} // namespace brimlo

#include "moc_lan_sharing_dialog_model.cpp"
