// Whether a newer Windows build of the client has been released. Asked only when the user asks;
// nothing is downloaded or installed here: a newer build is offered as its download page.
#pragma once

#include "app/core/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace zarn {

class ApiClient;

// The installed application's version text and build number, as the build set them.
struct InstalledVersion {
    QString version;
    QString build;
    // "0.1.47 (53)"
    QString text() const;
};
InstalledVersion installedVersion();

// A release description that can be offered.
struct AppUpdateInfo {
    qint64 currentBuild = 0; // the installed build; 0 when it is not a number
    QString version;         // never empty
    qint64 build = 0;        // always above 0
    QString setupUrl;        // never empty
    // Build numbers alone decide; the version text is only shown.
    bool isNewer() const { return build > currentBuild; }
    bool operator==(const AppUpdateInfo &) const = default;
};

// The latest-version answer's `windows.build` was there but not a number.
class UpdateAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The release described by an answer of the latest-version endpoint, or nothing when it describes
// none that could be offered. Throws UpdateAnswerError for a `build` that is not a number.
std::optional<AppUpdateInfo> readLatestRelease(const Json &answer, qint64 currentBuild);

// An installed build number as text ("53"); 0 when it is not a whole number.
qint64 parseBuildNumber(const QString &text);

class AppUpdate {
public:
    explicit AppUpdate(ApiClient &api, QString installedBuild = installedVersion().build);

    // Asks the backend for the latest release; fails with the request's ApiException or with
    // UpdateAnswerError.
    QCoro::Task<std::optional<AppUpdateInfo>> check();

private:
    ApiClient &m_api;
    QString m_installedBuild;
};

} // namespace zarn
