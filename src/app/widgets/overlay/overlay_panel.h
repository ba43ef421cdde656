// A panel shown modally on the overlay layer: a dialog in the middle of the window or a sheet along
// its bottom edge. It answers once with an int; closing it any other way (Escape, a tap on the
// scrim when that dismisses, the layer going away) answers with the rejected value.
#pragma once

#include <QFrame>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <vector>

namespace zarn {

class OverlayPanel : public QFrame {
    Q_OBJECT

public:
    enum class Placement { centred, bottom };
    static constexpr int kRejected = 0;

    explicit OverlayPanel(Placement placement, QWidget *parent = nullptr);
    ~OverlayPanel() override;

    Placement placement() const { return m_placement; }
    // A tap on the scrim outside the panel closes it (rejected). Off by default.
    bool dismissible() const { return m_dismissible; }
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    // Widest the panel gets; narrower windows get a panel 24 px from each side.
    int maximumPanelWidth() const { return m_maxWidth; }
    void setMaximumPanelWidth(int width) { m_maxWidth = width; }

    // Gives the keyboard to the panel's first control, so Tab and Enter work at once.
    void focusFirst();

    // The first answer counts; later ones change nothing.
    void finish(int result);
    bool isFinished() const { return m_state->done; }

    // `co_await panel->answer()` completes with the answer (at once when it has one). Safe across
    // the panel's deletion: the awaiter keeps what it needs.
    struct State {
        bool done = false;
        int result = kRejected;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        int await_resume() const noexcept { return state->result; }
    };
    Awaiter answer() { return Awaiter{m_state}; }

signals:
    void finished(int result);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Backtab go round inside the panel: the page behind it is out of reach while it is open.
    bool focusNextPrevChild(bool next) override;

private:
    Placement m_placement;
    bool m_dismissible = false;
    int m_maxWidth = 420;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace zarn
