// The title bar's word on the tunnel: a coloured dot and "Connected", "Connecting" or "Off".
#pragma once

#include "app/core/tunnel/vpn_status.h"

#include <QWidget>

namespace zarn {

class AppContext;
class LanguageCell;

class StatusIndicator : public QWidget {
    Q_OBJECT

public:
    StatusIndicator(AppContext &context, LanguageCell &language, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    QColor dotColour() const { return m_dot; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppContext &m_context;
    LanguageCell &m_language;
    QString m_text;
    QColor m_dot;
    QFont m_font;
};

} // namespace zarn
