#pragma once

#include <QObject>
#include <QtGlobal>

namespace zarn {

// Whether the user asked for reduced motion. Qt has no portable query for it, so the application
// sets it (from the platform or a preference) and the views read it here. It lives as a child of
// the application object, so every view of one process sees the same value; default: full motion.
class Motion : public QObject {
    Q_OBJECT

public:
    static bool reduced();
    static void setReduced(bool reduced);
    // The application's instance, for connecting to changed(); null before the application exists.
    static Motion *instance();
    // How many steps a second the looping decorations take (FrameGate); 30 unless set.
    static int loopFramesPerSecond();
    static void setLoopFramesPerSecond(int framesPerSecond);

signals:
    void changed();

private:
    explicit Motion(QObject *parent) : QObject(parent) {}
    bool m_reduced = false;
    int m_loopFramesPerSecond = 30;
};

// Looping decorations (the comet, the waves, the traffic curve) are drawn at most 30 times a
// second: on the software rasteriser that halves their cost, and at their speeds the steps barely
// show. The steps follow one steady clock, so views that move together step in the same frame and
// the window repaints once per step, not once per view. A clock being set by hand (not running)
// is never held back.
class FrameGate {
public:
    // The default rate; Motion::setLoopFramesPerSecond changes it for the whole application.
    static constexpr int kFramesPerSecond = 30;
    // True when a new step has begun since the last time this gate passed.
    bool pass();

private:
    qint64 m_step = -1;
};

} // namespace zarn
