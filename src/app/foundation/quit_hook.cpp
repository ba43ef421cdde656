#include "app/foundation/quit_hook.h"

namespace zarn {

namespace {

// Process-wide: one quit flow per process, whichever view happens to own it.
struct QuitHook {
    const void *owner = nullptr;
    QuitRequest request;
};

QuitHook &quitHook()
{
    static QuitHook hook;
    return hook;
}

} // namespace

void installQuitHook(const void *owner, QuitRequest request)
{
    quitHook() = QuitHook{owner, std::move(request)};
}

void removeQuitHook(const void *owner)
{
    if (quitHook().owner == owner)
        quitHook() = QuitHook{};
}

bool hasQuitHook()
{
    return bool(quitHook().request);
}

QCoro::Task<> requestDesktopQuit()
{
    // A copy: the owner may go (and empty the hook) while the flow runs.
    const QuitRequest request = quitHook().request;
    if (request)
        co_await request();
}

} // namespace zarn
