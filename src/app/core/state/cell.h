#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace zarn {

// Shared state lives in cells: each holds one value, replaced whole, and says when it changed.
// Derived cells recompute from their inputs on every change; asynchronous cells run a task and
// report loading, a value or an error. All on the UI thread.
class CellBase : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};

// `co_await CellChange(cell, limit)` resumes once, at the cell's next change or when `limit` has
// passed (true for a change), always from the event loop. Awaiting the signal itself would not do:
// a cell that changes twice before the first queued notice arrives would resume its waiter twice.
class CellChange {
public:
    CellChange(const CellBase &cell, std::chrono::milliseconds limit) : m_state(std::make_shared<State>())
    {
        m_state->cell = &cell;
        m_state->limit = limit;
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        State &state = *m_state;
        state.waiter = waiter;
        std::weak_ptr<State> weak = m_state;
        state.connection = QObject::connect(state.cell, &CellBase::changed, [weak] {
            if (const auto locked = weak.lock())
                locked->finish(true);
        });
        state.timer.setSingleShot(true);
        QObject::connect(&state.timer, &QTimer::timeout, [weak] {
            if (const auto locked = weak.lock())
                locked->finish(false);
        });
        state.timer.start(state.limit);
    }
    bool await_resume() const noexcept { return m_state->changed; }

private:
    struct State : std::enable_shared_from_this<State> {
        const CellBase *cell = nullptr;
        std::chrono::milliseconds limit{0};
        std::coroutine_handle<> waiter;
        QMetaObject::Connection connection;
        QTimer timer;
        bool done = false;
        bool changed = false;

        void finish(bool byChange)
        {
            if (done)
                return;
            done = true;
            changed = byChange;
            QObject::disconnect(connection);
            timer.stop();
            // Outside the signal's emission, so the waiter never runs inside the cell's own update.
            QTimer::singleShot(0, [self = shared_from_this()] { self->waiter.resume(); });
        }
    };
    std::shared_ptr<State> m_state;
};

template <typename T> class Cell : public CellBase {
public:
    explicit Cell(T initial = T{}, QObject *parent = nullptr) : CellBase(parent), m_value(std::move(initial)) {}

    const T &value() const { return m_value; }

    // Notifies only when the value really changed, so derived cells settle instead of ringing.
    void set(T next)
    {
        if (next == m_value)
            return;
        m_value = std::move(next);
        emit changed();
    }

private:
    T m_value;
};

template <typename T> class DerivedCell : public Cell<T> {
public:
    DerivedCell(std::function<T()> derive, std::initializer_list<const CellBase *> inputs, QObject *parent = nullptr)
        : Cell<T>(derive(), parent), m_derive(std::move(derive))
    {
        for (const CellBase *input : inputs)
            QObject::connect(input, &CellBase::changed, this, [this] { this->set(m_derive()); });
    }

private:
    std::function<T()> m_derive;
};

// Runs its producer when created and again whenever an input changes. While a run is under way it
// reports loading but keeps offering the last value; a run overtaken by a newer one is dropped.
template <typename T> class AsyncCell : public CellBase {
public:
    using Producer = std::function<QCoro::Task<T>()>;

    AsyncCell(Producer producer, std::initializer_list<const CellBase *> inputs, QObject *parent = nullptr)
        : CellBase(parent), m_producer(std::move(producer))
    {
        for (const CellBase *input : inputs)
            QObject::connect(input, &CellBase::changed, this, [this] { rerun(); });
        rerun();
    }

    bool isLoading() const { return m_loading; }
    const std::optional<T> &value() const { return m_value; }
    std::exception_ptr error() const { return m_error; }

    void rerun() { run(++m_generation); }

    // Waits until the current run has settled, at most `limit`; true when it settled in time.
    QCoro::Task<bool> settled(std::chrono::milliseconds limit)
    {
        QPointer<AsyncCell> self(this);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (self && m_loading) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                co_return false;
            co_await CellChange(*this, left);
        }
        co_return bool(self);
    }

private:
    QCoro::Task<> run(int generation)
    {
        QPointer<AsyncCell> self(this);
        if (!m_loading) {
            m_loading = true;
            emit changed();
        }
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result = co_await m_producer();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || generation != m_generation)
            co_return;
        m_loading = false;
        m_value = std::move(result);
        m_error = failure;
        emit changed();
    }

    Producer m_producer;
    int m_generation = 0;
    bool m_loading = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace zarn
