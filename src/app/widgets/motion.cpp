/*
 * Holds the motion settings of the whole application in one Motion object, and lets FrameGate thin
 * out animation ticks to the frame rate set there.
 */
#include "app/widgets/motion.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace zarn {

Motion *Motion::instance()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    // Made on first use as a child of the application, which deletes it.
    auto *motion = app->findChild<Motion *>(QString(), Qt::FindDirectChildrenOnly);
    if (!motion)
        motion = new Motion(app);
    return motion;
}

bool Motion::reduced()
{
    const Motion *motion = instance();
    return motion && motion->m_reduced;
}

void Motion::setReduced(bool reduced)
{
    Motion *motion = instance();
    if (!motion || motion->m_reduced == reduced)
        return;
    motion->m_reduced = reduced;
    emit motion->changed();
}

int Motion::loopFramesPerSecond()
{
    const Motion *motion = instance();
    return motion ? motion->m_loopFramesPerSecond : FrameGate::kFramesPerSecond;
}

void Motion::setLoopFramesPerSecond(int framesPerSecond)
{
    if (Motion *motion = instance())
        motion->m_loopFramesPerSecond = std::clamp(framesPerSecond, 1, 120);
}

bool FrameGate::pass()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Numbers the frame slots of the clock: at 30 per second, 1033 ms is slot 30 and 1034 ms slot
    // 31. Multiplying before dividing keeps the fraction of a second.
    const qint64 step = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() *
                        Motion::loopFramesPerSecond() / 1000;
    if (step == m_step)
        return false;
    m_step = step;
    return true;
}

} // namespace zarn
