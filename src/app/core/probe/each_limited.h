// Runs an asynchronous action over a list with bounded parallelism.
#pragma once

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zarn {

namespace detail {

template <typename Item, typename Action> struct EachLimitedState {
    std::vector<Item> items;
    Action action;
    std::size_t next = 0;
};

template <typename Item, typename Action>
QCoro::Task<> eachLimitedWorker(EachLimitedState<Item, Action> &state)
{
    while (state.next < state.items.size()) {
        const std::size_t index = state.next++;
        try {
            co_await state.action(state.items[index]);
        } catch (...) {
            // One failing item must not stop the others.
        }
    }
}

} // namespace detail

// Calls `action(item)` (which returns a QCoro::Task<>) for every item, at most `limit` at a time.
// Workers take items in list order from a shared position, so each is taken exactly once; an
// exception of one item is dropped. Completes when every item is done.
template <typename Item, typename Action>
QCoro::Task<> eachLimited(std::vector<Item> items, Action action, std::size_t limit = 4)
{
    detail::EachLimitedState<Item, Action> state{std::move(items), std::move(action)};
    std::vector<QCoro::Task<>> workers;
    const std::size_t count = std::min(std::max<std::size_t>(limit, 1), state.items.size());
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers.push_back(detail::eachLimitedWorker(state));
    for (QCoro::Task<> &worker : workers)
        co_await worker;
}

} // namespace zarn
