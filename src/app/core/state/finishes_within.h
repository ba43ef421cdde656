// Waiting for work that may take too long: the work goes on, the caller moves on at the limit.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace zarn {

// Completes when `task` has (true) or when `limit` has passed (false), whichever comes first. A
// failure of the task counts as finished. The task keeps running after a time-out.
QCoro::Task<bool> finishesWithin(QCoro::Task<> task, std::chrono::milliseconds limit);

} // namespace zarn
