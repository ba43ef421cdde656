#pragma once

#include <QTest>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// How a task ended: its value (for tasks with one) or its exception. `done` stays false when it had
// not ended by the deadline. (QCoro::waitFor would hang on an exception, so the task is wrapped.)
template <typename T> struct TaskEnd {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The exception's type, or false when there was none.
    template <typename E> bool failedWith() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

struct Nothing {};

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task,
                      std::shared_ptr<TaskEnd<std::conditional_t<std::is_void_v<T>, Nothing, T>>> end)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            end->value = Nothing{};
        } else {
            end->value = co_await std::move(task);
        }
    } catch (...) {
        end->error = std::current_exception();
    }
    end->done = true;
}

} // namespace detail

// Starts the task and returns at once; the record shows how it ended once it has.
template <typename T> auto startTask(QCoro::Task<T> task)
{
    using Value = std::conditional_t<std::is_void_v<T>, Nothing, T>;
    auto end = std::make_shared<TaskEnd<Value>>();
    detail::capture<T>(std::move(task), end);
    return end;
}

// Lets the event loop run until the task ends or the deadline passes.
template <typename T>
auto runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    const auto end = startTask(std::move(task));
    (void)QTest::qWaitFor([&] { return end->done; }, static_cast<int>(deadline.count()));
    return *end;
}

// A task without a value ended without an exception.
inline bool succeeds(QCoro::Task<> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error;
}
