/*
 * Builds the check's address from a host read afresh on each call; an empty variable counts as
 * unset.
 */
#include "app/core/tunnel/check_endpoint.h"

#include "zarn_version.h"

#include <QtGlobal>

namespace zarn {

QString checkHost()
{
    QString host = qEnvironmentVariable("ZARN_CHECK_HOST");
    if (host.isEmpty())
        host = QStringLiteral(ZARN_CHECK_HOST);
    return host;
}

QString defaultCheckUrl()
{
    return QStringLiteral("https://%1/generate_204").arg(checkHost());
}

} // namespace zarn
