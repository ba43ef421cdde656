/*
 * Tests the keeping of secrets against real files in a temporary folder, with a store that writes
 * one file per key, sealed or plain, and with one that tries the keyring and falls back to such
 * files. Operations are tasks, mostly run to their end through succeeds, readNow or runTask; the
 * tests then look at the file, its mode, or a second store on the same folder, which plays the
 * next start. Qt Test calls initTestCase before the others, and the keyring tests depend on the
 * bus address it sets. The last three tests cover moving plain secrets out of the preferences.
 */
#include "app/core/prefs/file_protected_store.h"
#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/prefs/secret_migration.h"
#include "disk_copy.h"
#include "run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// Stands in for DPAPI: what lands on disk is not the value, and damaged data does not open.
Sealer testSealer()
{
    // XOR with a constant undoes itself, so one function serves for sealing and opening: 'a' is
    // 0x61, becomes 0x3b, and 0x3b becomes 0x61 again. The array is taken by value, so the
    // caller's bytes stay as they are.
    const auto flip = [](QByteArray bytes) {
        for (char &c : bytes)
            c = static_cast<char>(c ^ 0x5a);
        return bytes;
    };
    return Sealer{
        [flip](const QByteArray &plain) -> std::optional<QByteArray> { return "SEALED" + flip(plain); },
        [flip](const QByteArray &sealed) -> std::optional<QByteArray> {
            // The marker is how damage is noticed: without it, flipping would turn foreign bytes
            // into wrong text instead of no value.
            if (!sealed.startsWith("SEALED"))
                return std::nullopt;
            // Six is the length of the marker "SEALED".
            return flip(sealed.mid(6));
        }};
}

// Gives the whole mode, so comparing it with the owner bits also proves that group and others have
// no access.
fs::perms permissionsOf(const QString &path)
{
    return fs::status(fs::path(path.toStdString())).permissions();
}

// A file that cannot be opened gives the same empty array as an empty file, so tests for absence
// ask QFile::exists instead.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The result is nested: the outer optional says whether the task gave a result, the inner one
// whether the store holds a value. Both cases of nothing become std::nullopt here, so a test that
// must tell an error from an absent value uses runTask itself.
std::optional<QString> readNow(ProtectedStore &store, const QString &key)
{
    const auto end = runTask(store.read(key));
    return end.value ? *end.value : std::nullopt;
}

// Repeats the alphabet up to 1048576 characters, so a block that is lost or moved is likely to
// show in the comparison. The text is ASCII, so it takes as many bytes in UTF-8.
QString oneMebibyte()
{
    QString value;
    value.reserve(1 << 20);
    for (int i = 0; value.size() < (1 << 20); ++i)
        value.append(QChar(u'a' + i % 26));
    return value;
}

} // namespace

class ProtectedStoreTest : public QObject {
    Q_OBJECT

private:
    // Only joins the path and creates nothing, so most stores here begin with a folder that does
    // not exist yet and have to make it on the first write.
    QString folder(const QString &name) const { return m_dir.filePath(name); }
    // One folder serves the whole run. Files left by a test are still there for the later ones, so
    // the name given to folder() decides what a test starts with.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // No test may reach a real keyring: a bus address that leads nowhere makes every keyring
        // backend fail at once. Set before anything opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarn-test-bus");
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("f3a9c1d2e4b5a6978877665544332211");
        // Must come back as a value that is empty, not as std::nullopt, which means that nothing
        // is stored.
        QTest::newRow("empty") << QString();
        QTest::newRow("non-ascii") << QStringLiteral("пароль 🙂\n\"quoted\"");
        QTest::newRow("one mebibyte envelope") << oneMebibyte();
    }

    void valuesRoundTrip()
    {
        QFETCH(QString, value);
        for (const bool sealed : {false, true}) {
            // Each row and each kind of sealing gets a folder of its own, such as rt-token-0 and
            // rt-token-1, so a plain file is never read through the sealer.
            const QString where = folder(QStringLiteral("rt-%1-%2").arg(QTest::currentDataTag()).arg(sealed));
            FileProtectedStore store(where, sealed ? testSealer() : Sealer::plain());
            QVERIFY(succeeds(store.write("vpn.config.envelope", value)));
            QCOMPARE(readNow(store, "vpn.config.envelope"), value);
            // A second store on the same folder (the next start) reads the same.
            FileProtectedStore later(where, sealed ? testSealer() : Sealer::plain());
            QCOMPARE(readNow(later, "vpn.config.envelope"), value);
            const QByteArray onDisk = fileBytes(store.filePath("vpn.config.envelope"));
            // Plain files hold exactly the UTF-8 text and sealed ones must differ. This holds for
            // the empty value too: zero bytes when plain, the six bytes of the marker when sealed.
            QCOMPARE(onDisk == value.toUtf8(), !sealed);
        }
    }

    void filesAreForThisUserOnly()
    {
        const QString where = folder(QStringLiteral("modes"));
        FileProtectedStore store(where, Sealer::plain());
        QVERIFY(succeeds(store.write("auth.token", "one")));
        const QString file = store.filePath("auth.token");
        QCOMPARE(permissionsOf(file), fs::perms::owner_read | fs::perms::owner_write);
        QCOMPARE(permissionsOf(where), fs::perms::owner_all);

        // A file that was opened up by someone is private again after the next write, and the
        // staging file is gone.
        fs::permissions(fs::path(file.toStdString()), fs::perms(0644));
        QVERIFY(succeeds(store.write("auth.token", "two")));
        QCOMPARE(permissionsOf(file), fs::perms::owner_read | fs::perms::owner_write);
        // Hidden files are listed as well, so a leftover with a leading dot would also show.
        QCOMPARE(QDir(where).entryList(QDir::Files | QDir::Hidden), QStringList{"auth.token"});
        QCOMPARE(readNow(store, "auth.token"), QString("two"));
    }

    void missingDamagedAndRemovedValuesReadAsNothing()
    {
        FileProtectedStore store(folder(QStringLiteral("gone")), testSealer());
        QCOMPARE(readNow(store, "auth.token"), std::nullopt);
        QVERIFY(succeeds(store.remove("auth.token"))); // nothing there: fine

        QVERIFY(succeeds(store.write("auth.token", "secret")));
        QVERIFY(succeeds(store.remove("auth.token")));
        QCOMPARE(readNow(store, "auth.token"), std::nullopt);
        // Looks for the file itself, because a value that can no longer be opened would read as
        // nothing too.
        QVERIFY(!QFile::exists(store.filePath("auth.token")));

        QVERIFY(succeeds(store.write("auth.token", "secret")));
        QFile file(store.filePath("auth.token"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Lacks the marker, so the test sealer refuses to open it and the store has to report no
        // value.
        file.write("not sealed by us");
        file.close();
        QCOMPARE(readNow(store, "auth.token"), std::nullopt);
    }

    // What a damaged disk, an interrupted copy or another program can leave in place of a value
    // of the private-file store. A value is always written as UTF-8 text, so anything else is
    // damage and reads as no value, never as mangled text; the next write replaces it.
    void damagedFilesOfTheFileOnlyStoreReadAsNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("noPermissions");
        QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x81garbage\xc3") << false << false;
        // Each of the six letters takes two bytes, so dropping one of the twelve leaves the first
        // half of the last letter.
        QTest::newRow("cut inside a character")
            << QStringLiteral("пароль").toUtf8().chopped(1) << false << false;
        // NUL bytes are valid UTF-8, so checking the encoding does not catch this row; the store
        // has to treat NUL itself as damage.
        QTest::newRow("zeroed (a power cut before the data reached the disk)")
            << QByteArray(64, '\0') << false << false;
        // 0xe2 0x82 are the first two bytes of a three-byte character, so this row is both zeroed
        // and badly encoded.
        QTest::newRow("zeroed and cut") << (QByteArray(40, '\0') + "\xe2\x82") << false << false;
        QTest::newRow("a directory in its place") << QByteArray() << true << false;
        QTest::newRow("no read permission") << QByteArray("abc") << false << true;
    }

    void damagedFilesOfTheFileOnlyStoreReadAsNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        QFETCH(bool, noPermissions);
        const QString where = folder(QStringLiteral("damaged-%1").arg(QTest::currentDataTag()));
        KeyringProtectedStore store(KeyringProtectedStore::Backend::fileOnly, where);
        // A good write first makes the folder. Its file is then removed, so that the damaged file
        // or the directory can take exactly the path the store uses.
        QVERIFY(succeeds(store.write("auth.token", "good")));
        const QString file = store.fallback().filePath("auth.token");
        QVERIFY(QFile::remove(file));
        if (directory) {
            QVERIFY(QDir().mkdir(file));
        } else {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), content.size());
        }
        if (noPermissions) {
            QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
            // Permissions do not hold root back, so the row first tries whether the file is really
            // unreadable and skips itself if not.
            if (QFile(file).open(QIODevice::ReadOnly))
                QSKIP("this account reads files without read permission (root); the other rows cover damage");
        }

        // Uses runTask and not readNow, because damage has to end as a normal result without a
        // value, and readNow would hide an error.
        const auto end = runTask(store.read("auth.token"));
        QVERIFY(end.done);
        QVERIFY(!end.error);
        QCOMPARE(*end.value, std::nullopt);

        if (directory)
            return; // not ours to delete: the write fails, and says so
        // In the row without read permission this has to replace a file that cannot be opened, so
        // writing into the old file in place would not do.
        QVERIFY(succeeds(store.write("auth.token", "renewed")));
        QCOMPARE(readNow(store, "auth.token"), QString("renewed"));
    }

    // A write cut short by a crash leaves its staging file behind: the value before it still reads,
    // and the next write goes through.
    void aLeftOverStagingFileIsHarmless()
    {
        const QString where = folder(QStringLiteral("staging"));
        KeyringProtectedStore store(KeyringProtectedStore::Backend::fileOnly, where);
        QVERIFY(succeeds(store.write("auth.token", "before")));
        // The test relies on the staging file being named after the value's file plus ".new"; if
        // the store changes that name, this must follow, or the leftover tested is no longer the
        // one the store meets.
        QFile half(store.fallback().filePath("auth.token") + QStringLiteral(".new"));
        QVERIFY(half.open(QIODevice::WriteOnly));
        half.write("bef");
        half.close();
        QCOMPARE(readNow(store, "auth.token"), QString("before"));
        QVERIFY(succeeds(store.write("auth.token", "after")));
        QCOMPARE(readNow(store, "auth.token"), QString("after"));
        // The leftover is gone as well, used up or cleared by the second write.
        QCOMPARE(QDir(where).entryList(QDir::Files | QDir::Hidden), QStringList{"auth.token"});
    }

    void failuresToStoreAreThrown()
    {
        Sealer refusing = testSealer();
        // Only sealing is replaced. The lambda returns a bare std::nullopt, which becomes the
        // empty optional that means sealing failed.
        refusing.seal = [](const QByteArray &) {
            return std::nullopt;
        };
        FileProtectedStore cannotSeal(folder(QStringLiteral("refuse")), refusing);
        QVERIFY(runTask(cannotSeal.write("auth.token", "x")).failedWith<ProtectedStoreError>());

        // The folder's place is taken by a file.
        const QString blocker = folder(QStringLiteral("blocker"));
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        FileProtectedStore blocked(blocker + QStringLiteral("/protected"), Sealer::plain());
        QVERIFY(runTask(blocked.write("auth.token", "x")).failedWith<ProtectedStoreError>());

        // A NUL character is what a zeroed file holds, so it never reads back as a value: refused.
        FileProtectedStore store(folder(QStringLiteral("nul")), Sealer::plain());
        // arg() puts the NUL in the middle of a string of three characters, "a", NUL, "b", so the
        // store sees it inside the text and not as its end.
        QVERIFY(runTask(store.write("auth.token", QStringLiteral("a%1b").arg(QChar(0))))
                    .failedWith<ProtectedStoreError>());
        QVERIFY(!QFile::exists(store.filePath("auth.token")));
    }

    void keysCannotLeaveTheFolder()
    {
        FileProtectedStore store(folder(QStringLiteral("keys")), Sealer::plain());
        // These keys would name the folder itself, its parent, a path elsewhere or a hidden file.
        // The backslash is refused on every platform because it separates folders on Windows. The
        // exception comes straight from filePath, not through a task.
        for (const char *key : {"", ".", "..", "../auth.token", "a/b", "a\\b", ".hidden"})
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store.filePath(QString::fromUtf8(key)));
        // Dots inside a key are allowed, and the key becomes the file name unchanged.
        QCOMPARE(store.filePath("vpn.config.envelope"),
                 folder(QStringLiteral("keys")) + QStringLiteral("/vpn.config.envelope"));
    }

    void fileOnlyKeyringStoreNeverAsksTheKeyring()
    {
        KeyringProtectedStore store(KeyringProtectedStore::Backend::fileOnly,
                                    folder(QStringLiteral("fileonly")));
        // False before the first operation, whereas the store with a fallback is asked only after
        // a write has failed over to the files.
        QVERIFY(!store.usesKeyring());
        QVERIFY(succeeds(store.write("auth.token", "abc")));
        QCOMPARE(readNow(store, "auth.token"), QString("abc"));
        QCOMPARE(permissionsOf(store.fallback().filePath("auth.token")),
                 fs::perms::owner_read | fs::perms::owner_write);
        QVERIFY(succeeds(store.remove("auth.token")));
        QCOMPARE(readNow(store, "auth.token"), std::nullopt);
    }

    // With no session bus (see initTestCase) the keyring fails at once and the private files take
    // over, long before the keyring's time limit.
    void withoutAKeyringTheFilesTakeOver()
    {
        const QString where = folder(QStringLiteral("fallback"));
        KeyringProtectedStore store(KeyringProtectedStore::Backend::keyringWithFallback, where);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(succeeds(store.write("auth.token", "abc")));
        QVERIFY(elapsed.elapsed() < 5000);
        QVERIFY(!store.usesKeyring());
        QCOMPARE(fileBytes(store.fallback().filePath("auth.token")), QByteArray("abc"));

        // A later start finds the value through the same route.
        KeyringProtectedStore later(KeyringProtectedStore::Backend::keyringWithFallback, where);
        // This store knows nothing of the earlier failure, so it has to meet the missing keyring
        // itself before it turns to the file.
        QCOMPARE(readNow(later, "auth.token"), QString("abc"));
        QVERIFY(succeeds(later.remove("auth.token")));
        QCOMPARE(readNow(later, "auth.token"), std::nullopt);
    }

    // The store goes (the application closing) while the keyring still works on an operation: the
    // operation ends without touching what has gone.
    void aStoreThatGoesFirstIsNotTouchedAfterwards()
    {
        // Declared outside the block, so the outcomes can still be looked at once the store is
        // destroyed.
        auto read = std::make_shared<TaskEnd<std::optional<QString>>>();
        auto write = std::make_shared<TaskEnd<Nothing>>();
        {
            KeyringProtectedStore store(KeyringProtectedStore::Backend::keyringWithFallback,
                                        folder(QStringLiteral("gone")));
            detail::capture(store.read("auth.token"), read);
            detail::capture(store.write("auth.token", "abc"), write);
            // The keyring answers from the event loop, after the store has gone.
            QVERIFY(!read->done && !write->done);
        }
        // Runs the event loop, which delivers the keyring's answers, until both operations have
        // ended or five seconds have passed.
        QVERIFY(QTest::qWaitFor([&] { return read->done && write->done; }, 5000));
        QVERIFY(!read->error);
        QCOMPARE(*read->value, std::nullopt);
        // A lost read may pass for no value, but "abc" was not stored, so the write has to report
        // an error.
        QVERIFY(write->failedWith<ProtectedStoreError>());
    }

    void plainSecretsMoveIntoTheProtectedStore()
    {
        const QString prefsFile = folder(QStringLiteral("migrate.ini"));
        PreferenceStore preferences(prefsFile);
        QVERIFY(succeeds(preferences.setString(kAuthTokenKey, "old-token")));
        QVERIFY(succeeds(preferences.setString(kConfigEnvelopeKey, "{\"config\":{}}")));
        QVERIFY(succeeds(preferences.setString("auth.email", "ann@example.com")));
        FileProtectedStore secrets(folder(QStringLiteral("migrate")), testSealer());

        QVERIFY(succeeds(migratePlainSecrets(preferences, secrets)));
        QCOMPARE(readNow(secrets, kAuthTokenKey), QString("old-token"));
        QCOMPARE(readNow(secrets, kConfigEnvelopeKey), QString("{\"config\":{}}"));
        // Read again from disk, because the plain copy has to leave the file and not just the
        // memory of the open store.
        const auto disk = reopenFromDisk(prefsFile);
        QVERIFY(!disk->contains(kAuthTokenKey));
        QVERIFY(!disk->contains(kConfigEnvelopeKey));
        QCOMPARE(disk->getString("auth.email"), QString("ann@example.com")); // not a secret: stays
    }

    void anEmptyPlainCopyIsDroppedWithoutTouchingTheProtectedValue()
    {
        PreferenceStore preferences(folder(QStringLiteral("empty.ini")));
        // Moving this empty string like a real secret would overwrite "current" with nothing.
        QVERIFY(succeeds(preferences.setString(kAuthTokenKey, "")));
        FileProtectedStore secrets(folder(QStringLiteral("empty")), Sealer::plain());
        QVERIFY(succeeds(secrets.write(kAuthTokenKey, "current")));
        QVERIFY(succeeds(migratePlainSecrets(preferences, secrets)));
        QVERIFY(!preferences.contains(kAuthTokenKey));
        QCOMPARE(readNow(secrets, kAuthTokenKey), QString("current"));
    }

    void aSecretThatCannotMoveStaysInPlace()
    {
        PreferenceStore preferences(folder(QStringLiteral("stuck.ini")));
        QVERIFY(succeeds(preferences.setString(kAuthTokenKey, "old-token")));
        const QString blocker = folder(QStringLiteral("stuck-blocker"));
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        FileProtectedStore secrets(blocker + QStringLiteral("/protected"), Sealer::plain());

        // The migration itself ends without an error although the secret could not be stored. The
        // plain copy may go only after the protected write has succeeded, otherwise the token
        // would be lost from both places; while it stays, a later call can try again.
        QVERIFY(succeeds(migratePlainSecrets(preferences, secrets)));
        QCOMPARE(preferences.getString(kAuthTokenKey), QString("old-token"));
    }
};

// Creates a QCoreApplication without a GUI, which provides the event loop that the keyring
// operations need.
QTEST_GUILESS_MAIN(ProtectedStoreTest)
#include "protected_store_test.moc"
