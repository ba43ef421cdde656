/*
 * Turns a coroutine task into something a plain test function can wait for: the wrapper coroutine
 * starts at once, and a Qt event loop runs until it sets its flag or the deadline passes. The
 * result lives on the heap, shared by waiter and coroutine, so a task that ends after the deadline
 * still writes to live memory. For a void task only the flag comes back.
 */
#pragma once

#include "app/core/api/api_exception.h"
#include "app/core/json.h"

#include <QString>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// What a request ended with: its answer, or the ApiException it failed with. `done` stays false when
// it had not ended by the deadline.
struct Outcome {
    bool done = false;
    std::optional<zarn::Json> value;
    std::optional<zarn::ApiException> error;

    QString code() const { return error ? QString::fromStdString(error->code) : QStringLiteral("<none>"); }
    QString message() const { return error ? QString::fromStdString(error->message) : QString(); }
    QString body() const { return error ? QString::fromStdString(error->body.dump()) : QString(); }
    QString json() const
    {
        return value ? QString::fromStdString(value->dump()) : QStringLiteral("<failed>");
    }
    std::string text(const char *key) const
    {
        return value && value->contains(key) && (*value)[key].is_string() ? (*value)[key].get<std::string>()
                                                                          : std::string();
    }
};

namespace detail {

inline QCoro::Task<> capture(QCoro::Task<zarn::Json> task, std::shared_ptr<Outcome> outcome)
{
    // Only ApiException becomes part of the outcome; another exception leaves the coroutine before
    // `done` is set, so the waiter sees it as a timeout.
    try {
        outcome->value = co_await task;
    } catch (const zarn::ApiException &error) {
        outcome->error = error;
    }
    outcome->done = true;
}

} // namespace detail

// Lets the event loop run until the request ends or the deadline passes.
inline Outcome finish(QCoro::Task<zarn::Json> task,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto outcome = std::make_shared<Outcome>();
    detail::capture(std::move(task), outcome);
    (void)QTest::qWaitFor([&] { return outcome->done; }, static_cast<int>(deadline.count()));
    return *outcome;
}

inline bool finishVoid(QCoro::Task<> task, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto done = std::make_shared<bool>(false);
    // The state is passed as parameters, which live in the coroutine frame; captures would die
    // with the temporary lambda at the end of this statement. If `inner` throws, the flag stays
    // false.
    [](QCoro::Task<> inner, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await inner;
        *flag = true;
    }(std::move(task), done);
    (void)QTest::qWaitFor([&] { return *done; }, static_cast<int>(deadline.count()));
    return *done;
}
