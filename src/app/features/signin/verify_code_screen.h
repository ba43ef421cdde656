// The code entry: the six digits the backend sent to the pending address, with a resend that waits
// out a 60-second countdown.
#pragma once

#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QLabel;
class QPushButton;

namespace zarn {

struct AppServices;
class AuthErrorBanner;
class AuthScaffold;
class PrimaryButton;
class TextField;

class VerifyCodeScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kResendWait = 60; // seconds

    // `tick`: one second of the countdown (tests run it faster).
    explicit VerifyCodeScreen(AppServices &services, std::chrono::milliseconds tick = std::chrono::seconds(1),
                              QWidget *parent = nullptr);

    int countdown() const { return m_countdown; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    bool isCounting() const { return m_timer.isActive(); }

    AuthScaffold *scaffold() const { return m_scaffold; }
    TextField *codeField() const { return m_code; }
    QLabel *warningLabel() const { return m_warning; }
    QLabel *devCodeLabel() const { return m_devCode; }
    AuthErrorBanner *errorBanner() const { return m_banner; }
    PrimaryButton *continueButton() const { return m_continue; }
    QPushButton *resendButton() const { return m_resend; }

    void verify();
    void resend();
    // One second of the countdown: the screen's timer calls it (a test may, with a timer that
    // never fires by itself).
    void advanceCountdown();

private:
    void startCountdown();
    void retranslate();
    void render();
    QCoro::Task<> runVerify();
    QCoro::Task<> runResend();

    AppServices &m_services;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_resending = false;
    int m_countdown = kResendWait;
    QTimer m_timer;

    AuthScaffold *m_scaffold;
    QLabel *m_warning;
    QLabel *m_devCode;
    TextField *m_code;
    AuthErrorBanner *m_banner;
    PrimaryButton *m_continue;
    QPushButton *m_resend;
};

} // namespace zarn
