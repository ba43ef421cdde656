// Whether the network in use holds traffic back for a sign-in page of its own (a hotel's, a train's):
// the connectivity check fetched in plain HTTP outside the tunnel, whose honest answer is known (204,
// no body). A network that wants a sign-in answers in its own way: a redirect to its page, the page
// itself, or "network authentication required".
#pragma once

#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

namespace zarn {

struct PortalFinding {
    enum class Kind {
        open,    // the check came back as it should: the way out is free
        portal,  // something in between answered instead
        unknown, // no answer at all (no network, or a block in the way)
    };
    Kind kind = Kind::unknown;
    QUrl signInPage; // with `portal`: where to send the user (always http or https)
};

// http://HOST/generate_204 of the build's (or ZARN_CHECK_HOST's) check host.
QUrl portalCheckUrl();

// Reads one answer to the check; `location` is its Location header. A sign-in page the network names
// is taken only as a web address: anything else would have the browser open what the network chose.
PortalFinding judgePortalAnswer(int status, const QByteArray &location, qint64 bodySize, const QUrl &checkUrl);

// Fetches `url` once, without following redirects and never through a proxy, and judges the answer.
QCoro::Task<PortalFinding> checkForPortal(QNetworkAccessManager &network, QUrl url, std::chrono::milliseconds limit);

// The addresses `host` has, as IP literals (the literal itself when it is one); none when the lookup
// fails or takes longer than `limit`.
QCoro::Task<QStringList> lookUpAddresses(QString host, std::chrono::milliseconds limit);

} // namespace zarn
