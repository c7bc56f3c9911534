#pragma once
// What every page is given by the root (as its required `context`): the controller to read and
// call, whether the television layout is active, and the notice bar (`showNotice`).
// View models take it as their `context` property.

#include "controller/app_controller.h"
#include "desktop/lan_addresses.h"
#include "screens/components/notice_state.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace brimlo {

class ScreenContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The screen context is created by the application")
    Q_PROPERTY(bool televisionMode READ televisionMode CONSTANT)
    Q_PROPERTY(brimlo::NoticeState *notice READ notice CONSTANT)

public:
    ScreenContext(std::shared_ptr<AppController> controller, bool televisionMode, QObject *parent = nullptr);

    AppController &controller() const { return *m_controller; }
    const std::shared_ptr<AppController> &sharedController() const { return m_controller; }
    bool televisionMode() const { return m_televisionMode; }
    // The notice bar's state: what it shows and until when.
    NoticeState *notice() { return &m_notice; }
    // The LAN sharing dialog's address lookup; each call looks afresh.
    const LanAddressLookup &lanAddressLookup() const { return m_lanAddressLookup; }
    void setLanAddressLookup(LanAddressLookup lookup) { m_lanAddressLookup = std::move(lookup); }

    // Hides the notice shown now and shows text for 4 s.
    Q_INVOKABLE void showNotice(const QString &text);
    // Hides the notice shown now and shows an issue for durationMs: its title and, when not
    // empty, its recovery text below, in the error colours, under the element key key.
    Q_INVOKABLE void showIssueNotice(const QString &key, const QString &title, const QString &recovery,
                                     int durationMs);

private:
    std::shared_ptr<AppController> m_controller;
    bool m_televisionMode;
    LanAddressLookup m_lanAddressLookup;
    NoticeState m_notice;
};

// The notices of one page: the update page's failures reach the page that asked, as long as
// that page exists (the controller holds the sink weakly; the page owns it). Each shows as an
// issue notice (key "update-notice") for 8 s.
class PageNotices final : public UpdateNoticeSink {
public:
    static constexpr int updateNoticeMs = 8000;
    explicit PageNotices(ScreenContext &context) : m_context(&context) {}
    void showUpdateNotice(const ClientIssue &issue) override;

private:
    QPointer<ScreenContext> m_context;
};

} // namespace brimlo
