// The cover over the first seconds of every start: a 1.4 s intro (the mark draws itself, the name
// fades in, the cover fades out) while the boot sequence waits for the saved session, a catalogue
// and a first measure of the fleet. The page underneath is live from just after the cover's first
// frame, and the cover never takes a click. It goes once both the intro and the boot are over.
#pragma once

#include "app/foundation/app_services.h"
#include "app/widgets/wrapping_view.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace zarn {

class SplashGate : public WrappingView {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds intro{1400};
        std::chrono::milliseconds restoreLimit{6000};
        std::chrono::milliseconds restoreStep{40};
        std::chrono::milliseconds catalogueLimit{4000};
        std::chrono::milliseconds pingLimit{4000};
        // Tests drive the intro's clock themselves (timeline()->setCurrentTime) when this is off.
        bool runIntro = true;
    };

    // The timeline's curves, as fractions of the intro: the mark's drawing progress, the opacity of
    // the name, and how far the cover has faded.
    static qreal drawProgress(qreal t);
    static qreal textOpacity(qreal t);
    static qreal fade(qreal t);

    SplashGate(AppServices &services, Timing timing, QWidget *parent = nullptr);
    explicit SplashGate(AppServices &services, QWidget *parent = nullptr)
        : SplashGate(services, Timing{}, parent)
    {}

    QVariantAnimation *timeline() { return &m_timeline; }
    qreal progress() const { return m_t; }
    bool animationDone() const { return m_animationDone; }
    bool bootDone() const { return m_bootDone; }
    // The cover is gone for good.
    bool isDone() const { return m_done; }
    QWidget *cover() const;
    // Starts the boot sequence from the event loop, once the first frame is drawn (or at once for a
    // window that starts hidden); once only.
    void startBoot();

signals:
    // The cover's first frame is drawn (sent from the event loop once the paint is over).
    void firstFramePainted();
    void finished();

protected:
    void arrangeAbove() override;

private:
    class Cover;
    QCoro::Task<> boot();
    void tryFinish();

    AppServices &m_services;
    Timing m_timing;
    Cover *m_cover;
    QVariantAnimation m_timeline;
    qreal m_t = 0;
    bool m_animationDone = false;
    bool m_bootDone = false;
    bool m_done = false;
    bool m_painted = false;
    bool m_bootStarted = false;
};

} // namespace zarn
