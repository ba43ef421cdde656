#include "app/core/prefs/preference_store.h"
#include "disk_copy.h"
#include "run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <utility>

using namespace zarn;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The names in `dir` besides `known`, so that stray temporary or lock files show.
QStringList othersIn(const QString &dir, const QStringList &known)
{
    QStringList others;
    for (const QString &name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!known.contains(name))
            others.append(name);
    }
    return others;
}

// Keys written by each hammering process, and how often each is written.
constexpr int kHammerKeys = 10;
constexpr int kHammerRounds = 300;

// Child: waits for the parent's go (a line on stdin) so that both children write at once, then
// writes `<prefix>.<n>` = round number, many times over, each write on its own.
int hammer(const QString &file, const QString &prefix)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    (void)in.readLine();
    PreferenceStore store(file);
    for (int round = 0; round < kHammerRounds; ++round) {
        const QString key = prefix + QLatin1Char('.') + QString::number(round % kHammerKeys);
        if (!succeeds(store.setInt(key, round)))
            return 1;
    }
    return 0;
}

// Child, run on a small file system of its own (mounted at `dir`): saves some preferences, fills the
// disk, and reports what a write then does to the file. One line: each check and its outcome.
int fillDisk(const QString &dir)
{
    const QString file = dir + QStringLiteral("/prefs.ini");
    QTextStream out(stdout);
    PreferenceStore store(file);
    if (!succeeds(store.setString("settings.theme", "light")) ||
        !succeeds(store.setBool("settings.ghost", true)) ||
        !succeeds(store.setStringList("settings.favorites", {"de-1", "nl-2"}))) {
        out << "setup failed\n";
        return 1;
    }
    const QByteArray before = fileBytes(file);

    const QString fillerPath = dir + QStringLiteral("/filler");
    QFile filler(fillerPath);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        out << "no filler\n";
        return 1;
    }
    const QByteArray chunk(4096, 'x');
    while (filler.write(chunk) == chunk.size()) {
    }
    while (filler.write("x", 1) == 1) {
    }
    filler.close();

    const auto full = runTask(store.setString("settings.selectedServerId", QString(3000, u'y')));
    out << "threw=" << full.failedWith<PreferenceWriteError>();
    out << " kept=" << (fileBytes(file) == before);
    out << " leftovers=" << othersIn(dir, {"prefs.ini", "filler"}).join(QLatin1Char(','));

    // With room again (a later start reads a copy), the file still reads as before, and the next
    // write carries everything held in memory.
    QFile::remove(fillerPath);
    const auto disk = reopenFromDisk(file);
    out << " readable=" << (disk->getString("settings.theme") == QStringLiteral("light"));
    QFile::remove(disk->filePath());
    const bool wrote = succeeds(store.setInt("n", 1));
    const auto after = reopenFromDisk(file);
    out << " recovered="
        << (wrote && after->getInt("n") == 1 &&
            after->getString("settings.selectedServerId") == QString(3000, u'y') &&
            after->getBool("settings.ghost") == true)
        << "\n";
    return 0;
}

} // namespace

class PreferenceStoreTest : public QObject {
    Q_OBJECT

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;

private slots:
    void valuesKeepTheirTypeOnDisk()
    {
        const QString file = path(QStringLiteral("types.ini"));
        {
            PreferenceStore store(file);
            QVERIFY(succeeds(store.setString("s.plain", "dark")));
            QVERIFY(succeeds(store.setString("s.lookslikebool", "true")));
            QVERIFY(succeeds(store.setString("s.lookslikeint", "42")));
            QVERIFY(succeeds(store.setString("s.special", "@x, \"y\"; z=1 é")));
            QVERIFY(succeeds(store.setString("s.empty", "")));
            QVERIFY(succeeds(store.setBool("b.on", true)));
            QVERIFY(succeeds(store.setBool("b.off", false)));
            QVERIFY(succeeds(store.setInt("i.negative", -7)));
            QVERIFY(succeeds(store.setStringList("l.empty", {})));
            QVERIFY(succeeds(store.setStringList("l.one", {"a"})));
            QVERIFY(succeeds(store.setStringList("l.many", {"a,b", "", "c"})));
        }
        const auto disk = reopenFromDisk(file);
        QCOMPARE(disk->getString("s.plain"), QString("dark"));
        QCOMPARE(disk->getString("s.lookslikebool"), QString("true"));
        QCOMPARE(disk->getString("s.lookslikeint"), QString("42"));
        QCOMPARE(disk->getString("s.special"), QString("@x, \"y\"; z=1 é"));
        QCOMPARE(disk->getString("s.empty"), QString(""));
        QCOMPARE(disk->getBool("b.on"), true);
        QCOMPARE(disk->getBool("b.off"), false);
        QCOMPARE(disk->getInt("i.negative"), -7);
        QCOMPARE(disk->getStringList("l.empty"), QStringList{});
        QCOMPARE(disk->getStringList("l.one"), QStringList{"a"});
        QCOMPARE(disk->getStringList("l.many"), (QStringList{"a,b", "", "c"}));

        // A read of another type finds nothing: a string "true" is no boolean, a boolean no string.
        QCOMPARE(disk->getBool("s.lookslikebool"), std::nullopt);
        QCOMPARE(disk->getInt("s.lookslikeint"), std::nullopt);
        QCOMPARE(disk->getString("b.on"), std::nullopt);
        QCOMPARE(disk->getStringList("s.plain"), std::nullopt);
        QVERIFY(disk->contains("s.lookslikebool"));
        QVERIFY(!disk->contains("missing"));
    }

    void aNewTypeReplacesTheOldValue()
    {
        const QString file = path(QStringLiteral("retype.ini"));
        PreferenceStore store(file);
        QVERIFY(succeeds(store.setString("k", "text")));
        QVERIFY(succeeds(store.setBool("k", false)));
        QCOMPARE(store.getString("k"), std::nullopt);
        QCOMPARE(store.getBool("k"), false);
        const auto disk = reopenFromDisk(file);
        QCOMPARE(disk->getString("k"), std::nullopt);
        QCOMPARE(disk->getBool("k"), false);
        QCOMPARE(disk->keys(), QStringList{"k"});
    }

    void removeReachesTheDisk()
    {
        const QString file = path(QStringLiteral("remove.ini"));
        PreferenceStore store(file);
        QVERIFY(succeeds(store.setString("gone", "x")));
        QVERIFY(succeeds(store.setString("kept", "y")));
        QVERIFY(succeeds(store.remove("gone")));
        QVERIFY(succeeds(store.remove("never.there")));
        QVERIFY(!store.contains("gone"));
        const auto disk = reopenFromDisk(file);
        QVERIFY(!disk->contains("gone"));
        QCOMPARE(disk->getString("kept"), QString("y"));
    }

    // A file edited by hand (or damaged): values that are not of their section's kind are skipped.
    void malformedValuesReadAsAbsent()
    {
        const QString file = path(QStringLiteral("hand.ini"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[bool]\nyes=yes\nok=true\ndup=true\n"
                  "[int]\nbad=12x\nfine=12\n"
                  "[string]\ndup=first\n"
                  "[nonsense]\nx=1\n");
        out.close();
        PreferenceStore store(file);
        QVERIFY(!store.contains("yes"));
        QCOMPARE(store.getBool("ok"), true);
        QVERIFY(!store.contains("bad"));
        QCOMPARE(store.getInt("fine"), 12);
        QCOMPARE(store.getString("dup"), QString("first"));
        QCOMPARE(store.getBool("dup"), std::nullopt);
        QVERIFY(!store.contains("x"));
    }

    void aWriteThatCannotReachTheDiskThrows()
    {
        // The preference folder's place is taken by a file, so nothing can be saved there.
        const QString blocker = path(QStringLiteral("blocker"));
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        PreferenceStore store(blocker + QStringLiteral("/prefs.ini"));

        const auto failed = runTask(store.setBool("settings.ghost", true));
        QVERIFY(failed.done);
        QVERIFY(failed.failedWith<PreferenceWriteError>());
        QCOMPARE(store.getBool("settings.ghost"), true); // kept for this run

        // Once the disk is usable again the next write succeeds and carries both values.
        QVERIFY(QFile::remove(blocker));
        QVERIFY(succeeds(store.setInt("n", 1)));
        const auto disk = reopenFromDisk(store.filePath());
        QCOMPARE(disk->getBool("settings.ghost"), true);
        QCOMPARE(disk->getInt("n"), 1);
    }

    // A file that cannot be read at start is moved aside, never deleted or overwritten: the store
    // starts empty (every reader falls back to its defaults), says so once, and saves anew.
    void aDamagedFileIsKeptAsideAndTheDefaultsApply_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: not a file at all
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("noPermissions");
        QTest::newRow("cut off mid-line")
            << QByteArray("[bool]\nsettings.killSwitch=false\n[string]\nsettings.the") << false << false;
        QTest::newRow("garbage")
            << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x02\x80\xff\xfe[[[\n\x01\x02\x03\n") << false
            << false;
        QTest::newRow("zeroed (a power cut before the data reached the disk)")
            << QByteArray(96, '\0') << false << false;
        QTest::newRow("a directory in its place") << QByteArray() << true << false;
        QTest::newRow("no read permission")
            << QByteArray("[bool]\nsettings.killSwitch=false\n") << false << true;
    }

    void aDamagedFileIsKeptAsideAndTheDefaultsApply()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        QFETCH(bool, noPermissions);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.ini"));
        if (directory) {
            QVERIFY(QDir().mkdir(file));
            QVERIFY(writeFile(file + QStringLiteral("/inside"), "kept"));
        } else {
            QVERIFY(writeFile(file, content));
        }
        if (noPermissions) {
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
            if (QFile(file).open(QIODevice::ReadOnly))
                QSKIP("this account reads files without read permission (root); the directory row covers an "
                      "unreadable file here");
        }

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^The preference file .* was moved")));
        PreferenceStore store(file);
        QVERIFY(store.keys().isEmpty());

        const QStringList aside = othersIn(dir.path(), {});
        QCOMPARE(aside.size(), 1);
        QVERIFY2(aside.front().startsWith(QStringLiteral("preferences.ini.damaged-")),
                 qPrintable(aside.front()));
        const QString asidePath = dir.filePath(aside.front());
        if (directory) {
            QCOMPARE(fileBytes(asidePath + QStringLiteral("/inside")), QByteArray("kept"));
        } else {
            QVERIFY(QFile::setPermissions(asidePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(fileBytes(asidePath), content);
        }

        QVERIFY(succeeds(store.setBool("settings.killSwitch", true)));
        const auto disk = reopenFromDisk(file);
        QCOMPARE(disk->keys(), QStringList{"settings.killSwitch"});
        QCOMPARE(disk->getBool("settings.killSwitch"), true);
        if (!directory)
            QCOMPARE(fileBytes(asidePath), content); // still the damaged original
    }

    // What Windows and hand editing leave is no damage: line ends with carriage returns, comments,
    // blank lines.
    void aWindowsStyleFileIsNotDamage()
    {
        const QString file = path(QStringLiteral("crlf.ini"));
        QVERIFY(writeFile(file, "; written elsewhere\r\n\r\n[bool]\r\nsettings.killSwitch=false\r\n"
                                "[string]\r\nsettings.theme=light\r\n"));
        PreferenceStore store(file);
        QCOMPARE(store.getBool("settings.killSwitch"), false);
        QCOMPARE(store.getString("settings.theme"), QString("light"));
        QCOMPARE(othersIn(m_dir.path(), {}).filter(QStringLiteral("crlf.ini.damaged")), QStringList{});
    }

    // A genuinely full disk: a small file system in a private mount namespace, filled up by a child
    // process that then tries to save. The file must stay as it was, and the failure must reach the
    // caller.
    void aWriteToAFullDiskKeepsThePreviousFile()
    {
        QTemporaryDir mountPoint;
        QProcess child;
        child.start(
            QStringLiteral("unshare"),
            {"-Urm", "sh", "-c",
             "mount -t tmpfs -o size=256k zarn-full \"$1\" || exit 77; exec \"$0\" --fill-disk \"$1\"",
             QCoreApplication::applicationFilePath(), mountPoint.path()});
        if (!child.waitForStarted())
            QSKIP("unshare is not installed: no private file system to fill");
        QVERIFY(child.waitForFinished(60000));
        const QByteArray errors = child.readAllStandardError();
        if (child.exitCode() == 77)
            QSKIP(qPrintable("a small private file system cannot be mounted on this account (user namespaces "
                             "are off): " +
                             QString::fromLocal8Bit(errors).trimmed()));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(),
                 QByteArray("threw=1 kept=1 leftovers= readable=1 recovered=1\n"));
    }

    // Two processes save different keys of one file as fast as they can: every write of each must
    // survive the other's, and the file must stay well-formed.
    void twoProcessesWritingAtOnceLoseNothing()
    {
        const QString file = path(QStringLiteral("shared.ini"));
        QProcess first;
        QProcess second;
        for (auto [child, prefix] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child->start(QCoreApplication::applicationFilePath(), {"--hammer", file, prefix});
            QVERIFY(child->waitForStarted());
        }
        // Both are told to go at once (and the words really sent, not left in the buffer).
        for (QProcess *child : {&first, &second}) {
            child->write("go\n");
            QVERIFY(child->waitForBytesWritten());
        }
        for (QProcess *child : {&first, &second}) {
            QVERIFY(child->waitForFinished(90000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }

        // No temporary or lock file is left behind.
        QCOMPARE(othersIn(m_dir.path(), {}).filter(QRegularExpression(QStringLiteral("^shared\\.ini"))),
                 QStringList{"shared.ini"});
        const auto disk = reopenFromDisk(file);
        QCOMPARE(disk->keys().size(), 2 * kHammerKeys);
        for (const char *prefix : {"first", "second"}) {
            for (int n = 0; n < kHammerKeys; ++n) {
                const QString key = QLatin1String(prefix) + QLatin1Char('.') + QString::number(n);
                const int last = (kHammerRounds - kHammerKeys) + n;
                QCOMPARE(disk->getInt(key), last);
            }
        }
    }
};

// The test binary is also the child of the tests that need a second process.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--hammer"))
        return hammer(args[2], args[3]);
    if (args.size() == 3 && args[1] == QLatin1String("--fill-disk"))
        return fillDisk(args[2]);
    PreferenceStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "preference_store_test.moc"
