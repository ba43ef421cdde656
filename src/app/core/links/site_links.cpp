/*
 * Builds the site's page addresses from a base, a language segment and a page path. The named
 * pages all go through siteUrl.
 */
#include "app/core/links/site_links.h"

#include "zarn_version.h"

#include <QtGlobal>

namespace zarn {

QString defaultSiteBaseUrl()
{
    // A variable holding only spaces counts as unset.
    QString url = qEnvironmentVariable("ZARN_SITE_BASE_URL").trimmed();
    if (url.isEmpty())
        url = QStringLiteral(ZARN_SITE_BASE_URL);
    // siteUrl adds its own slash after the base, so a trailing one here would be doubled.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString siteLanguage(const QString &locale)
{
    // Only the language counts: "zh-Hant-TW" and "zh_CN" are both Chinese.
    const QString language = locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    for (const char *served : {"zh", "es", "fr", "ru"}) {
        if (language == QLatin1String(served))
            return language;
    }
    return QStringLiteral("en");
}

// The base is used as given, so it should not end in a slash. Page "/terms/" with locale "zh_TW"
// gives the base followed by "/zh/terms/".
QUrl siteUrl(const QString &page, const QString &locale, const QString &base)
{
    QString path = page;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return QUrl(base + QLatin1Char('/') + siteLanguage(locale) + QLatin1Char('/') + path);
}

QUrl contactUrl(const QString &locale, const QString &base)
{
    return siteUrl(QStringLiteral("contact/"), locale, base);
}

QUrl termsUrl(const QString &locale, const QString &base)
{
    return siteUrl(QStringLiteral("terms/"), locale, base);
}

QUrl privacyUrl(const QString &locale, const QString &base)
{
    return siteUrl(QStringLiteral("privacy/"), locale, base);
}

} // namespace zarn
