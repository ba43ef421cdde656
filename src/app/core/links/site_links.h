// Addresses of the service's web pages, in the visitor's language.
#pragma once

#include <QString>
#include <QUrl>

namespace zarn {

// The web site's base address: the environment variable ZARN_SITE_BASE_URL when set (tests and the
// demo point the app at their own site), else the value the build was configured with.
QString defaultSiteBaseUrl();

// The language segment of the site for a locale ("zh_TW", "ru", "de" …): "zh", "es", "fr" or "ru"
// for those languages, "en" for every other.
QString siteLanguage(const QString &locale);

// The base, "/", the language segment, "/", then `page` without its leading slashes.
QUrl siteUrl(const QString &page, const QString &locale, const QString &base = defaultSiteBaseUrl());
QUrl contactUrl(const QString &locale, const QString &base = defaultSiteBaseUrl());
QUrl termsUrl(const QString &locale, const QString &base = defaultSiteBaseUrl());
QUrl privacyUrl(const QString &locale, const QString &base = defaultSiteBaseUrl());

} // namespace zarn
