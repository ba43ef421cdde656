// The direct probe: a server's round trip measured with the system's ping utility and TCP
// connects, with a per-country floor below which an answer is not believed.
#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <string_view>
#include <vector>

namespace zarn {

// One server over three direct attempts.
struct ProbeOutcome {
    int ms = -1;     // median of the accepted attempts; -1 when none was accepted
    int samples = 3; // attempts made
    int failed = 0;  // attempts not accepted, 0–3

    bool operator==(const ProbeOutcome &) const = default;
};

// One echo request through the system's ping utility: the smallest reply time it printed, or -1
// when none came, the utility did not end within `timeoutMs` + 800 ms, or it could not run.
QCoro::Task<int> icmp(QString host, int timeoutMs);

// The ping utility's arguments for one echo request with this time-out.
QStringList icmpArgs(const QString &host, int timeoutMs);

// Milliseconds to open a TCP connection to host:port within `timeoutMs`; a refusal counts too when
// it came quickly (see refusalRtt). -1 on anything else.
QCoro::Task<int> tcpRtt(QString host, int port, int timeoutMs);

// A refused connect still shows the host answered, but only a quick refusal says how far away it
// is: `elapsedMs` when it is above 0 and at most round(timeout × 0.4), kept within 80 … timeout −
// 200; -1 otherwise.
int refusalRtt(qint64 elapsedMs, int timeoutMs);

// The two measurements the direct probe is made of. Each gives whole milliseconds or -1. The
// defaults are the real ones; tests script them to follow the decision path.
struct ProbeSteps {
    std::function<QCoro::Task<int>(QString host, int timeoutMs)> icmp = &zarn::icmp;
    std::function<QCoro::Task<int>(QString host, int port, int timeoutMs)> tcpRtt = &zarn::tcpRtt;
};

// The smallest value that is at least `floor`; -1 when there is none.
int bestOf(const std::vector<int> &values, int floor);

// The middle of the sorted values (for two, the larger); -1 for none.
int medianOf(std::vector<int> values);

// The machine's local offset from UTC now, in seconds.
int localUtcOffsetSeconds();

// The smallest believable latency to a server in country `cc`. Only in the +08:00 time zone are
// far countries given higher floors: a faster answer there comes from something in between.
int chinaFloorMs(std::string_view cc, int utcOffsetSeconds = localUtcOffsetSeconds());

// One direct attempt: a quick ping, then TCP connects, then slower confirmations, returning the
// first value that passes; -1 when none does. Never throws.
QCoro::Task<int> probeLatency(QString host, int floorMs, int port, ProbeSteps steps = {});

// Three attempts in a row; an attempt below 35 ms or below `floorMs` counts as failed.
QCoro::Task<ProbeOutcome> probeLatencyStats(QString host, int floorMs, int port, ProbeSteps steps = {});

} // namespace zarn
