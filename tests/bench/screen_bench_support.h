// What the screen benchmarks share: the process's CPU time, frame timing of the top-level window
// (every backing-store sync is one frame) and counts of repaints, timer events and animations.
#pragma once

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <sys/resource.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zarn::bench {

// User and system CPU time of this process, in seconds. Only this process: the backend and the
// core run as children and are not counted (they are not the screens' cost).
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread, in ms: a frame's own work, whatever else the machine is doing.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A QApplication that times the frames of one window and counts what the whole application does.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    QWidget *window = nullptr;
    bool recording = false;
    std::vector<double> frameMs;    // wall clock, start to end of the frame
    std::vector<double> frameCpuMs; // the UI thread's CPU time for the frame
    int paints = 0;
    int timers = 0;

    void reset()
    {
        frameMs.clear();
        frameCpuMs.clear();
        paints = 0;
        timers = 0;
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!recording)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint)
            ++paints;
        else if (type == QEvent::Timer)
            ++timers;
        if (type != QEvent::UpdateRequest || receiver != window)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        frameMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        frameCpuMs.push_back(threadCpuMs() - cpu);
        return handled;
    }
};

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double worst(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The instructions of one measured window, when the benchmark runs under callgrind
// (tests/bench/instruction_counts.py): begin() clears the counts, end() writes them to a dump of
// their own and says how many frames or keystrokes the window held, so the script can give the
// count per frame. Instruction counts do not depend on what else the machine is doing, which CPU
// time does. Outside valgrind both cost a few instructions and print nothing.
inline void beginInstructionWindow()
{
    CALLGRIND_ZERO_STATS;
}

inline void endInstructionWindow(const char *name, std::size_t units, const char *unit)
{
    CALLGRIND_DUMP_STATS_AT(name);
    if (RUNNING_ON_VALGRIND) {
        std::printf("instruction-window %s %zu %s\n", name, units, unit);
        std::fflush(stdout);
    }
}

inline int runningAnimations(const QObject &root)
{
    int n = 0;
    for (const auto *a : root.findChildren<QAbstractAnimation *>())
        n += a->state() == QAbstractAnimation::Running ? 1 : 0;
    return n;
}

} // namespace zarn::bench
