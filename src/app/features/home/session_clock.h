#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace zarn {

// The time since the session started as hours, minutes and seconds with steady figures. It steps
// once a second, on the second, only while it has a start and is on show; without a start it reads
// zero. Shown and hidden by a 240 ms cross-fade with the empty slot (setPresent).
class SessionClock : public QWidget {
    Q_OBJECT

public:
    using Now = std::function<qint64()>; // milliseconds on a steady clock

    explicit SessionClock(qreal textSize, QWidget *parent = nullptr);

    // The session began at `startMs` (on the clock of `now`), or there is none.
    void setStart(std::optional<qint64> startMs);
    std::optional<qint64> start() const { return m_start; }
    // For tests: where "now" comes from (a steady clock by default).
    void setNow(Now now);

    void setPresent(bool present);
    bool isPresent() const { return m_present; }
    qreal opacity() const { return m_opacity; }

    QString text() const;
    bool isTicking() const { return m_tick.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qint64 elapsedMs() const;
    void schedule();
    void refreshName();

    qreal m_textSize;
    std::optional<qint64> m_start;
    Now m_now;
    QTimer m_tick;
    bool m_present = false;
    qreal m_opacity = 0;
    QVariantAnimation m_fade;
};

} // namespace zarn
