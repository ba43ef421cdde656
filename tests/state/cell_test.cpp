/*
 * Checks that cells recompute when their inputs change. Synchronous sums are compared at once,
 * with a spy counting change signals. Asynchronous cells run coroutines on timers, so those tests
 * spin the event loop until a run ends, fails or exceeds a wait limit.
 */
#include "app/core/state/cell.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace zarn {
namespace {

class CellTest : public QObject {
    Q_OBJECT

private slots:
    void derivedCellsFollowEveryInput()
    {
        Cell<int> a(1);
        Cell<int> b(10);
        DerivedCell<int> sum([&] { return a.value() + b.value(); }, {&a, &b});
        QSignalSpy spy(&sum, &CellBase::changed);
        QCOMPARE(sum.value(), 11);
        a.set(2);
        b.set(20);
        QCOMPARE(sum.value(), 22);
        // One signal per effective input change: 11 to 12, then 12 to 22.
        QCOMPARE(spy.count(), 2);
        a.set(2); // same value: nobody is told
        b.set(20);
        QCOMPARE(spy.count(), 2);
    }

    void asyncCellKeepsItsValueWhileRerunningAndDropsStaleRuns()
    {
        Cell<int> input(1);
        int runs = 0;
        AsyncCell<int> cell(
            [&]() -> QCoro::Task<int> {
                // Read before the sleep, so the overtaken run still holds 2 and would yield 200;
                // read afterwards, it would see 3 and a stale write would go unnoticed.
                const int seen = input.value();
                const int run = ++runs;
                co_await QCoro::sleepFor(run == 2 ? 200ms : 20ms); // the second run is overtaken
                if (seen < 0)
                    throw std::runtime_error("negative");
                co_return seen * 100;
            },
            {&input});
        QVERIFY(cell.isLoading());
        QVERIFY(!cell.value());
        QTRY_COMPARE(cell.value(), std::optional<int>(100));

        input.set(2);
        QVERIFY(cell.isLoading());
        QCOMPARE(cell.value(), std::optional<int>(100)); // still offered while re-running
        input.set(3);
        QTRY_VERIFY(!cell.isLoading());
        QCOMPARE(cell.value(), std::optional<int>(300));
        // Run 2 sleeps 200 ms, so 250 ms outlasts it.
        QTest::qWait(250); // the overtaken run finishes late and must change nothing
        QCOMPARE(cell.value(), std::optional<int>(300));

        // Unlike a rerun in progress, a failed run drops the old 300.
        input.set(-1);
        QTRY_VERIFY(!cell.isLoading());
        QVERIFY(cell.error());
        QVERIFY(!cell.value());
    }

    void settledWaitsAtMostItsLimit()
    {
        Cell<int> input(0);
        AsyncCell<int> slow(
            [&]() -> QCoro::Task<int> {
                // Input 0 overruns the 50 ms limit below; input 1 finishes well within 2 s.
                co_await QCoro::sleepFor(input.value() ? 30ms : 400ms);
                co_return 1;
            },
            {&input});
        QVERIFY(!QCoro::waitFor(slow.settled(50ms)));
        input.set(1);
        QVERIFY(QCoro::waitFor(slow.settled(2s)));
        QCOMPARE(slow.value(), std::optional<int>(1));
    }
};

} // namespace
} // namespace zarn

QTEST_GUILESS_MAIN(zarn::CellTest)
#include "cell_test.moc"
