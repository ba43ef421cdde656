// Shared pieces of the probe tests and the probe benchmark: a loopback connectivity check that
// answers 204, and direct-probe steps with scripted answers that record every call.
#pragma once

#include "app/core/probe/direct_probe.h"

#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <chrono>
#include <map>
#include <utility>
#include <vector>

namespace zarn::test {

// Answers every request with 204, as the connectivity-check host does: at once, or after the
// delays a test scripts for successive requests. It speaks plain HTTP under an https:// address, as
// the client names its check (the stand-in core asks such an address in plain HTTP).
class CheckServer {
public:
    CheckServer();
    QString url() const;

    // The n-th request from now on is answered after delays[n] ms; later ones at once.
    void scriptDelays(std::vector<int> delays);
    int requests() const { return m_requests; }

private:
    QTcpServer m_server;
    std::vector<int> m_delays;
    int m_requests = 0;
    int m_scriptedFrom = 0;
};

// Direct-probe steps that answer from a script. Pings are keyed by time-out, connects by port and
// time-out; each key holds answers for successive calls, the last one repeating. Anything unlisted
// answers -1. Calls are recorded as "icmp 1000" and "tcp 443 1200".
class ScriptedSteps {
public:
    // "1000=500,2500=480" or with successive answers "1000=38;-1;60".
    void scriptPings(const QString &script);
    // "8443/1200=60,443/1000=-1".
    void scriptConnects(const QString &script);
    // Every answer arrives this much later (through the event loop).
    void setAnswerDelay(std::chrono::milliseconds delay) { m_delay = delay; }

    ProbeSteps steps();

    const QStringList &calls() const { return m_calls; }
    int pingCount() const;
    int maxConnectsInFlight() const { return m_maxConnectsInFlight; }

private:
    int next(std::vector<int> &answers);
    QCoro::Task<int> answer(int ms, bool connect);

    std::map<int, std::vector<int>> m_pings;
    std::map<std::pair<int, int>, std::vector<int>> m_connects;
    std::chrono::milliseconds m_delay{0};
    QStringList m_calls;
    int m_connectsInFlight = 0;
    int m_maxConnectsInFlight = 0;
};

} // namespace zarn::test
