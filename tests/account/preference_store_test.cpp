/*
 * Checks that a preference store keeps each value with its type, in memory and after a fresh read
 * from disk. A test writes through one store, makes sure that the task of each write succeeded,
 * and then reads the same file through a second store from reopenFromDisk, so that a value held
 * only in memory cannot pass. Two tests prepare the disk themselves: one writes a damaged file by
 * hand, the other blocks the folder so that saving fails. The tests share one temporary folder,
 * and each uses its own file name in it.
 */
#include "app/core/prefs/preference_store.h"
#include "disk_copy.h"
#include "run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zarn;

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
            // The inner scope destroys this store before the file is read again.
            PreferenceStore store(file);
            QVERIFY(succeeds(store.setString("s.plain", "dark")));
            QVERIFY(succeeds(store.setString("s.lookslikebool", "true")));
            QVERIFY(succeeds(store.setString("s.lookslikeint", "42")));
            // These characters have a meaning in INI files or in their escaping, and the last is
            // not ASCII; all must come back unchanged.
            QVERIFY(succeeds(store.setString("s.special", "@x, \"y\"; z=1 é")));
            QVERIFY(succeeds(store.setString("s.empty", "")));
            QVERIFY(succeeds(store.setBool("b.on", true)));
            QVERIFY(succeeds(store.setBool("b.off", false)));
            QVERIFY(succeeds(store.setInt("i.negative", -7)));
            QVERIFY(succeeds(store.setStringList("l.empty", {})));
            QVERIFY(succeeds(store.setStringList("l.one", {"a"})));
            // One item contains a comma and one is empty, so joining the items with commas and
            // splitting them again would not restore the list.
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
        // The key is present although the reads of another type above found nothing: contains does
        // not ask for a type.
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
        // One key, not two: the string must be gone from the file and not merely hidden by the
        // boolean.
        QCOMPARE(disk->keys(), QStringList{"k"});
    }

    void removeReachesTheDisk()
    {
        const QString file = path(QStringLiteral("remove.ini"));
        PreferenceStore store(file);
        QVERIFY(succeeds(store.setString("gone", "x")));
        QVERIFY(succeeds(store.setString("kept", "y")));
        QVERIFY(succeeds(store.remove("gone")));
        // Removing a key that does not exist counts as a success.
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
        // Each section holds one kind. `yes=yes` is no boolean, `12x` is no integer, [nonsense] is
        // no known kind, and `dup` stands in two sections.
        out.write("[bool]\nyes=yes\nok=true\ndup=true\n"
                  "[int]\nbad=12x\nfine=12\n"
                  "[string]\ndup=first\n"
                  "[nonsense]\nx=1\n");
        // Closing writes out what is still buffered, before the store reads the file.
        out.close();
        PreferenceStore store(file);
        QVERIFY(!store.contains("yes"));
        QCOMPARE(store.getBool("ok"), true);
        QVERIFY(!store.contains("bad"));
        QCOMPARE(store.getInt("fine"), 12);
        // Of the two entries for `dup` the string is kept, and the boolean is not readable beside
        // it.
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
        // The parent of this path is a file, so the folder can neither be found nor be made.
        // Constructing the store does not fail; only the write does.
        PreferenceStore store(blocker + QStringLiteral("/prefs.ini"));

        // runTask is used here because the test needs the exception itself, not just the fact of a
        // failure.
        const auto failed = runTask(store.setBool("settings.ghost", true));
        QVERIFY(failed.done);
        QVERIFY(failed.failedWith<PreferenceWriteError>());
        QCOMPARE(store.getBool("settings.ghost"), true); // kept for this run

        // Once the disk is usable again the next write succeeds and carries both values.
        QVERIFY(QFile::remove(blocker));
        QVERIFY(succeeds(store.setInt("n", 1)));
        // Read again from the store's own path; the value whose write failed has to be there
        // although it was not set a second time.
        const auto disk = reopenFromDisk(store.filePath());
        QCOMPARE(disk->getBool("settings.ghost"), true);
        QCOMPARE(disk->getInt("n"), 1);
    }
};

// Runs the tests with an application object but no GUI. The .moc file is included after it because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "preference_store_test.moc"
