/*
 * Turns the backend's latest-release answer into an offer that can be compared with the installed
 * build. A check parses the installed number, awaits the answer and passes both to the reader,
 * which returns nothing for a description that cannot be offered and throws for a build of the
 * wrong type. An equal or older release is returned too, so the caller still has to ask isNewer().
 */
#include "app/core/update/app_update.h"

#include "app/core/api/api_client.h"
#include "app/core/auth/json_text.h"

#include "zarn_version.h"

#include <cmath>
#include <limits>

namespace zarn {

QString InstalledVersion::text() const
{
    return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

InstalledVersion installedVersion()
{
    return InstalledVersion{QStringLiteral(ZARN_VERSION), QString::number(ZARN_BUILD_NUMBER)};
}

qint64 parseBuildNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // With 0 for unreadable text, every release that can be offered counts as newer.
    return ok ? value : 0;
}

std::optional<AppUpdateInfo> readLatestRelease(const Json &answer, qint64 currentBuild)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto windows = answer.find("windows");
    if (windows == answer.end() || !windows->is_object())
        return std::nullopt;
    qint64 build = 0;
    const auto buildMember = windows->find("build");
    if (buildMember != windows->end() && !buildMember->is_null()) {
        // A missing or null build stays 0 and is refused below, whereas the string "53" throws.
        if (!buildMember->is_number())
            throw UpdateAnswerError("windows.build is not a number");
        const double value = buildMember->get<double>();
        // Truncated towards zero; a figure beyond any real build number cannot be offered.
        if (!std::isfinite(value) || std::fabs(value) >= 9.0e15)
            return std::nullopt;
        // The range check keeps this cast defined: 53.9 becomes 53, and 0.5 becomes 0, which is
        // refused below.
        build = static_cast<qint64>(std::trunc(value));
    }
    const QString version = jsonMemberText(*windows, "version").value_or(QString());
    if (build <= 0 || version.isEmpty())
        return std::nullopt;
    const QString setupUrl = jsonMemberText(*windows, "setupUrl").value_or(QString());
    if (setupUrl.isEmpty())
        return std::nullopt;
    return AppUpdateInfo{currentBuild, version, build, setupUrl};
}

AppUpdate::AppUpdate(ApiClient &api, QString installedBuild) : m_api(api), m_installedBuild(std::move(installedBuild))
{
}

QCoro::Task<std::optional<AppUpdateInfo>> AppUpdate::check()
{
    const qint64 currentBuild = parseBuildNumber(m_installedBuild);
    const Json answer = co_await m_api.appLatest();
    co_return readLatestRelease(answer, currentBuild);
}

} // namespace zarn
