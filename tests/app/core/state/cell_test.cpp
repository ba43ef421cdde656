#include "app/core/state/cell.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotimer.h>

#include <coroutine>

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
        QTest::qWait(250); // the overtaken run finishes late and must change nothing
        QCOMPARE(cell.value(), std::optional<int>(300));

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
                co_await QCoro::sleepFor(input.value() ? 30ms : 400ms);
                co_return 1;
            },
            {&input});
        QVERIFY(!QCoro::waitFor(slow.settled(50ms)));
        input.set(1);
        QVERIFY(QCoro::waitFor(slow.settled(2s)));
        QCOMPARE(slow.value(), std::optional<int>(1));
    }

    // A waiter is resumed once, even when the cell settles and then changes twice more (a run that
    // ends at once reports loading and its value in one go) before the first notice has arrived.
    void settledWaiterSurvivesChangesInQuickSuccession()
    {
        // Holds the first run until the test resumes it (awaitables are copied: it keeps a pointer).
        struct Gate {
            std::coroutine_handle<> *waiting;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { *waiting = handle; }
            void await_resume() const noexcept {}
        };
        std::coroutine_handle<> firstRun;
        Cell<int> input(0);
        AsyncCell<int> cell(
            [&]() -> QCoro::Task<int> {
                if (input.value() == 0)
                    co_await Gate{&firstRun};
                co_return input.value();
            },
            {&input});
        int resumed = 0;
        auto wait = [&]() -> QCoro::Task<> {
            co_await cell.settled(5s);
            ++resumed;
        };
        auto waiting = wait();
        QVERIFY(firstRun);
        firstRun.resume(); // settled: one notice
        input.set(1);          // loading and a value again: two more, before any is delivered
        QTRY_COMPARE(resumed, 1);
        QTest::qWait(20);
        QCOMPARE(resumed, 1);
        QCOMPARE(cell.value(), std::optional<int>(1));
    }
};

} // namespace
} // namespace zarn

QTEST_GUILESS_MAIN(zarn::CellTest)
#include "cell_test.moc"
