// The baseline of the start benchmarks: a bare Qt Widgets window of the client's size and colour,
// started the same way. With --exit-after-shown it prints "shown" once its first frame is drawn and
// exits, as zarn_vpn does.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>

namespace {

class BareWindow : public QWidget {
public:
    explicit BareWindow(bool exitAfterShown) : m_exitAfterShown(exitAfterShown)
    {
        setWindowTitle(QStringLiteral("Bare"));
        resize(1040, 720);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(0x07, 0x09, 0x0D));
        setPalette(palette);
        setAutoFillBackground(true);
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, this, [this] {
                std::puts("shown");
                std::fflush(stdout);
                if (m_exitAfterShown)
                    QCoreApplication::exit(0);
            });
        }
        return handled;
    }

private:
    bool m_exitAfterShown;
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool exitAfterShown = argc > 1 && std::strcmp(argv[1], "--exit-after-shown") == 0;
    BareWindow window(exitAfterShown);
    window.show();
    return QApplication::exec();
}
