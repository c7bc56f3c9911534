#pragma once
// The HTML pages of the local device-authorization site.

#include <QByteArray>
#include <QString>

namespace brimlo::runtime_service::authorization_page {

QByteArray confirmationForm(const QString &confirmPath, const QString &clientId);
QByteArray authorized();
QByteArray linkExpired();
QByteArray notFound();

} // namespace brimlo::runtime_service::authorization_page
