#pragma once
// The HTML pages of the local device-authorization site.

#include "service/authorization_request.h"

#include <QByteArray>
#include <QString>

namespace brimlo::runtime_service::authorization_page {

QByteArray confirmationForm(const QString &confirmPath, const QString &clientId);
QByteArray authorized();
QByteArray linkExpired();
// The page that tells the user why a request was refused and what to do instead.
QByteArray refused(AuthorizationRefusal refusal);

} // namespace brimlo::runtime_service::authorization_page
