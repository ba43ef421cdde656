/*
 * Checks an address's scheme and host before handing it to the desktop; a refused one is dropped
 * silently, and the tasks finish without waiting for anything.
 */
#include "app/core/links/open_https.h"

#include <QDesktopServices>

namespace zarn {

bool isOpenableHttps(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

QCoro::Task<> openHttps(QUrl url)
{
    if (isOpenableHttps(url))
        QDesktopServices::openUrl(url);
    co_return;
}

QCoro::Task<> openWebPage(QUrl url)
{
    // The http half of the test; https is left to isOpenableHttps.
    const bool plain = url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
                       !url.host().isEmpty();
    if (plain || isOpenableHttps(url))
        QDesktopServices::openUrl(url);
    co_return;
}

} // namespace zarn
