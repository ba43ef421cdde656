#include "app/core/api/api_base_url.h"

#include "zarn_version.h"

#include <QtGlobal>

namespace zarn {

QString defaultApiBaseUrl()
{
    QString url = qEnvironmentVariable("ZARN_API_BASE_URL").trimmed();
    if (url.isEmpty())
        url = QStringLiteral(ZARN_API_BASE_URL);
    // Every request path starts with "/", so a trailing one here would double it.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace zarn
