// The real zarn_vpn program: its command line, and its window on a real X server (Xvfb).
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runToEnd(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
             int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {-1, QString::fromUtf8(process.readAllStandardOutput()),
                "timed out; " + QString::fromUtf8(process.readAllStandardError())};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, "crashed: " + QString::fromUtf8(process.readAllStandardError())};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class HostSmokeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void printsVersionAndHelpWithoutAWindow();
    void showsItsWindowUnderXvfb();
    void withoutADisplayFailsWithOneLine_data();
    void withoutADisplayFailsWithOneLine();
    void takesNoPluginFolderFromItsCaller();

private:
    QTemporaryDir m_state;
    QProcessEnvironment m_env;
};

void HostSmokeTest::initTestCase()
{
    QVERIFY(m_state.isValid());
    m_env = QProcessEnvironment::systemEnvironment();
    // No display: proves the informational switches never reach the window system.
    m_env.remove("DISPLAY");
    m_env.remove("WAYLAND_DISPLAY");
    m_env.remove("QT_QPA_PLATFORM");
    m_env.insert("XDG_STATE_HOME", m_state.path());
    // The program's endpoint then lies in that folder too, apart from a client the user runs.
    m_env.remove("XDG_RUNTIME_DIR");
}

void HostSmokeTest::printsVersionAndHelpWithoutAWindow()
{
    const Run version = runToEnd(ZARN_VPN_PATH, {"--version"}, m_env, 10000);
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, "zarn_vpn 0.1.47+53\n");

    const Run help = runToEnd(ZARN_VPN_PATH, {"--help"}, m_env, 10000);
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(!help.out.contains("--no-elevate") && help.out.contains("--exit-after-shown"),
             qPrintable(help.out));
}

void HostSmokeTest::showsItsWindowUnderXvfb()
{
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    QVERIFY2(!xvfbRun.isEmpty(), "xvfb-run is missing (scripts/setup-deps.sh installs it)");
    const Run run = runToEnd(
        xvfbRun, {"-a", "-s", "-screen 0 1280x800x24", ZARN_VPN_PATH, "--exit-after-shown"},
        m_env, 30000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, "shown\n");
}

void HostSmokeTest::withoutADisplayFailsWithOneLine_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("no display set") << QString();
    QTest::newRow("a display nobody serves") << QStringLiteral(":97");
}

void HostSmokeTest::withoutADisplayFailsWithOneLine()
{
    QFETCH(QString, display);
    QProcessEnvironment env = m_env;
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    const Run run = runToEnd(ZARN_VPN_PATH, {}, env, 20000);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("zarn_vpn: cannot open a window:") && run.err.count('\n') == 1 &&
                 run.err.endsWith('\n'),
             qPrintable(run.err));
    if (!display.isEmpty())
        QVERIFY2(run.err.contains("DISPLAY=" + display), qPrintable(run.err));
    // The window system's own reason, not only that it failed.
    QVERIFY2(run.err.contains("could not connect to display"), qPrintable(run.err));
}

// Plug-ins are code run with the program's rights: a folder named on the command line or in the
// environment is never looked into. Qt's plug-in loader says which folders it looks into.
void HostSmokeTest::takesNoPluginFolderFromItsCaller()
{
    QTemporaryDir planted;
    QVERIFY(planted.isValid());
    QStringList folders;
    for (const QString name : {"by-argument", "by-argument-two-dashes", "by-variable", "by-platform-variable"}) {
        folders << planted.filePath(name);
        QVERIFY(QDir().mkpath(folders.back() + "/platforms"));
    }
    QProcessEnvironment env = m_env;
    env.insert("DISPLAY", ":97"); // nobody serves it: the start ends once the platform plug-in was looked for
    env.insert("QT_DEBUG_PLUGINS", "1");
    env.insert("QT_PLUGIN_PATH", folders[2]);
    env.insert("QT_QPA_PLATFORM_PLUGIN_PATH", folders[3]);
    const Run run = runToEnd(ZARN_VPN_PATH,
                             {"-platformpluginpath", folders[0], "--platformpluginpath", folders[1], "-plugin", "evil"},
                             env, 20000);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("checking directory path"), qPrintable(run.err)); // the loader did speak
    for (const QString &folder : folders)
        QVERIFY2(!run.err.contains(folder), qPrintable(folder + " was looked into:\n" + run.err));
}

QTEST_GUILESS_MAIN(HostSmokeTest)
#include "host_smoke_test.moc"
