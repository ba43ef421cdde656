// The home screen's words for the tunnel's state: the status line, the stage of a connect, the text
// of an error code, and what (if anything) a failed connect tap says on its own.
#pragma once

#include "app/core/tunnel/vpn_status.h"
#include "app/l10n/message_catalogue.h"

#include <QColor>
#include <QString>

#include <optional>
#include <string>

namespace zarn {

struct StatusLine {
    QString text;
    QColor colour;
};

// The phase of a status; no status yet counts as disconnected.
VpnPhase phaseOf(const std::optional<VpnStatus> &status);

StatusLine statusLine(const L &l, const std::optional<VpnStatus> &status);
QString stageText(const L &l, std::optional<VpnStage> stage);
QString errorText(const L &l, const std::optional<std::string> &code);

// The transient message for a connect that failed with `code` (empty for a failure without one), or
// nothing: a superseded request, failures the status already reports through the error banner, and
// raw host text (a path or an exit status) show nothing here.
std::optional<QString> connectFailureMessage(const L &l, const std::string &code);

// "HH:MM:SS" for a session of `seconds`; hours are not wrapped and take as many digits as they need.
QString formatSessionClock(qint64 seconds);

} // namespace zarn
