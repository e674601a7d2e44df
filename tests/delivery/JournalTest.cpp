/*
 * Tests TJournal on a real SQLite file in a temporary folder, with a manual clock that drives its
 * sync and gather timers and a recorder that catches every status report. A restart is staged by
 * destroying one journal and opening another on the same path. Damaged files are made by writing
 * bytes or SQL outside the journal, and kills and file size limits run in a copy of this program
 * started in a JournalChild mode. The Describe helpers flatten every field into one string, so a
 * failed comparison shows exactly which field differed.
 */
#include "delivery/Journal.h"
#include "core/StatusSink.h"
#include "tests/delivery/JournalChild.h"
#include "tests/fakes/ChildProcess.h"
#include "tests/fakes/ManualClock.h"
#include "tests/fakes/ReportRecorder.h"
#include "tests/fakes/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using TId = IJournal::TId;

// Every field, so that a test compares all of them and a failure shows what differed.
QString Describe(const IJournal::TEvent& e)
{
    // Received is printed in UTC with milliseconds, so a shift of time zone or a loss of precision
    // through the file shows up as a difference.
    return u"event %1 [%2] %3 log=%4 held=%5"_s.arg(e.Id)
        .arg(e.Datagram, e.Received.toUTC().toString(Qt::ISODateWithMs))
        .arg(e.FromLog)
        .arg(e.Held);
}

QString Describe(const IJournal::TMessage& m)
{
    // A null Since prints as an empty string, so a message stored without a time compares equal
    // only if it comes back null.
    return u"message %1 %2 [%3] [%4] [%5] %6 begun=%7"_s.arg(m.Id)
        .arg(m.Channel, m.Key, m.Text, m.Note, m.Since.toUTC().toString(Qt::ISODateWithMs))
        .arg(m.Begun);
}

template <typename T>
QStringList Described(const std::vector<T>& items)
{
    QStringList lines;
    for (const T& item : items)
        lines += Describe(item);
    return lines;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes instead of failing the test here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT inside a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs statements on a SQLite file of its own making or the journal's, outside the journal.
void ExecOn(const QString& path, const QStringList& statements)
{
    // The fixed connection name works because each call removes the connection before returning.
    const QString name = u"journal-test-raw"_s;
    {
        // The scope ends db and query before removeDatabase, which Qt requires of a connection
        // that is to be removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements)
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
    }
    QSqlDatabase::removeDatabase(name);
}

class JournalTest : public testing::Test {
protected:
    // Every report sent to FStatus is recorded, so a test can require exactly one report or none.
    JournalTest() { FStatus.SetLogState(FReports.Sink()); }

    // Each call makes a fresh journal on the same path; destroying the one before stands for a
    // restart.
    std::unique_ptr<TJournal> Open() { return std::make_unique<TJournal>(FPath, FStatus, FClock); }
    std::vector<TReportRecorder::TReport> Reports() const { return FReports.Reports(); }

    static IJournal::TMessage Message(const QString& key, const QString& text)
    {
        // Id 0 leaves the choice of id to the journal, which returns it from AddMessage.
        return {0, IJournal::kChannelTelegram, key, text, {}, QDateTime::currentDateTimeUtc()};
    }

    QTemporaryDir FDir;
    // FDir is declared before FPath, so the folder exists by the time the path is built from it.
    const QString FPath = FDir.filePath(u"Journal.sqlite"_s);
    TManualClock FClock;
    TReportRecorder FReports;
    TStatusSink FStatus;
};

TEST_F(JournalTest, WhatIsNotSettledIsThereAfterARestartInItsOrderAndWithEveryField)
{
    // A timestamp with a millisecond part checks that milliseconds survive the round trip.
    const QDateTime received = QDateTime::fromMSecsSinceEpoch(1772441234567, Qt::UTC);
    std::vector<TId> ids;
    {
        const auto journal = Open();
        EXPECT_TRUE(journal->LeftEvents().empty());
        EXPECT_TRUE(journal->LeftMessages().empty());
        const TId served =
            journal->AddEvent(u"DateTime:02.03.2026 09:00:00, Message:Проход"_s, received, false);
        const TId held =
            journal->AddEvent(u"NUL \0 ESC \x1b and 😀, \"quoted\" 'x'"_s, received.addMSecs(1), true);
        const TId begun = journal->AddMessage(
            {0, IJournal::kChannelTelegram, u"-100123"_s, u"Иванов И.И.\nпроход"_s, u"доп. чат"_s, received});
        const TId retried =
            journal->AddMessage({0, IJournal::kChannelSms, u"+79001234567"_s, u"sms"_s, {}, received});
        const TId sent = journal->AddMessage(Message(u"5"_s, u"sent"_s));
        // An empty text and a null time check that missing values stay missing.
        const TId waiting =
            journal->AddMessage({0, IJournal::kChannelSms, u"+7"_s, QString(), {}, QDateTime()});
        // After these calls, served is done and sent is settled, so both must vanish; held must
        // come back held, begun must stay begun, and retried must be back to not begun.
        journal->EventHeld(held);
        journal->EventDone(served);
        journal->Begin({begun, retried});
        journal->Unbegin({retried});
        journal->Begin({sent});
        journal->Settle({sent});
        ids = {served, held, begun, retried, sent, waiting};
        // No Written here: the stop writes what is still queued.
    }
    // Ids rise in the order things were added and are never repeated.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

    const auto journal = Open();
    // The held event comes back with both of its flags set: the one given to AddEvent and the one
    // set by EventHeld.
    EXPECT_EQ(Described(journal->LeftEvents()),
              QStringList{Describe(IJournal::TEvent{ids[1], u"NUL \0 ESC \x1b and 😀, \"quoted\" 'x'"_s,
                                                    received.addMSecs(1), true, true})});
    // The left messages come back in id order, and the settled one is missing.
    EXPECT_EQ(Described(journal->LeftMessages()),
              (QStringList{
                  Describe(IJournal::TMessage{ids[2], IJournal::kChannelTelegram, u"-100123"_s,
                                              u"Иванов И.И.\nпроход"_s, u"доп. чат"_s, received, true}),
                  Describe(IJournal::TMessage{
                      ids[3], IJournal::kChannelSms, u"+79001234567"_s, u"sms"_s, {}, received, false}),
                  Describe(IJournal::TMessage{ids[5], IJournal::kChannelSms, u"+7"_s, {}, {}, {}, false})}));
    // Handed over once.
    EXPECT_TRUE(journal->LeftEvents().empty());
    // A second call returns nothing, because the left rows are handed out once.
    EXPECT_TRUE(journal->LeftMessages().empty());
    // The earlier run's ids are on disk: nobody waits for them.
    journal->Written(ids[5]);
    // If the journal waited on an id carried over from the run before, these calls would hang the
    // test.
    journal->Begin({ids[3]});
    // New ids continue above the run before instead of starting over.
    EXPECT_GT(journal->AddEvent(u"next"_s, received, false), ids.back());
    EXPECT_EQ(Reports(), std::vector<TReportRecorder::TReport>{});
}

TEST_F(JournalTest, IdsAreNotGivenOutAgainAfterEverythingWasSettled)
{
    // Every row is gone after the settle, so the next id cannot be taken from the rows that are
    // left.
    TId last = 0;
    {
        const auto journal = Open();
        const TId event = journal->AddEvent(u"e"_s, QDateTime::currentDateTimeUtc(), false);
        last = journal->AddMessage(Message(u"1"_s, u"m"_s));
        journal->EventDone(event);
        journal->Settle({last});
    }
    const auto journal = Open();
    EXPECT_TRUE(journal->LeftMessages().empty());
    EXPECT_GT(journal->AddMessage(Message(u"1"_s, u"m"_s)), last);
}

TEST_F(JournalTest, CommitsReachTheDiskItselfWithinTheSyncInterval)
{
    const auto journal = Open();
    journal->Written(journal->AddEvent(u"e"_s, {}, false));
    // The commit alone does not sync; only the clock passing kSyncInterval does, and the sync
    // happens on the journal's own thread, hence WaitUntil.
    EXPECT_EQ(journal->Syncs(), 0u);
    FClock.Advance(TJournal::kSyncInterval);
    EXPECT_TRUE(WaitUntil([&] { return journal->Syncs() == 1; }));
    // A commit after the flush waits for the next one.
    journal->Written(journal->AddEvent(u"e2"_s, {}, false));
    FClock.Advance(TJournal::kSyncInterval);
    EXPECT_TRUE(WaitUntil([&] { return journal->Syncs() == 2; }));
    EXPECT_TRUE(journal->OnDisk());
}

TEST_F(JournalTest, WritesNobodyWaitsForGoWithTheNextAwaitedOneOrAfterTheGatherDelay)
{
    const auto journal = Open();
    // After a quiet spell the first write goes at once.
    const TId first = journal->AddMessage(Message(u"1"_s, u"first"_s));
    // The first write of the test goes at once, so no clock advance is needed.
    ASSERT_TRUE(WaitUntil([&] { return journal->Batches() == 1; }));
    // Right after a commit, writes that nobody waits for gather (the clock stands still) ...
    const TId second = journal->AddMessage(Message(u"1"_s, u"second"_s));
    journal->Settle({first});
    // The sleep gives the writer time to write too early; the clock does not move, so the gather
    // delay never ends on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(journal->Batches(), 1u);
    // ... and go with the next write somebody waits for, as one transaction.
    journal->Begin({second});
    // No WaitUntil is used: Begin returns only after its batch is written, carrying the gathered
    // writes with it.
    EXPECT_EQ(journal->Batches(), 2u);
    // Without such a write they go once the gather delay has passed.
    journal->Settle({second});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(journal->Batches(), 2u);
    // Only moving the manual clock past kGatherDelay releases the settle of second.
    FClock.Advance(TJournal::kGatherDelay);
    EXPECT_TRUE(WaitUntil([&] { return journal->Batches() == 3; }));
    // A wait for something already written does not wake the writer for nothing.
    journal->Written(second);
    EXPECT_EQ(journal->Batches(), 3u);
    // A request that did not reach its service is written at once, though nobody waits: a crash
    // must not leave its message marked as one that may have arrived.
    const TId third = journal->AddMessage(Message(u"1"_s, u"third"_s));
    journal->Begin({third});
    // Begin waits for its write, which makes batch 4.
    EXPECT_EQ(journal->Batches(), 4u);
    journal->Unbegin({third});
    // Unbegin does not wait, but it is written without gathering even though the clock stands
    // still, making batch 5.
    EXPECT_TRUE(WaitUntil([&] { return journal->Batches() == 5; }));
}

// What a caller hands on without waiting runs on the writer right after the write that holds
// what it depends on, in the order handed over, also when that write was only gathering.
TEST_F(JournalTest, WorkAfterAWriteRunsOnTheWriterInOrderOnceItsWriteIsOnDisk)
{
    std::mutex lock;
    std::vector<std::string> ran;
    std::vector<std::uint64_t> batchesSeen;
    std::vector<std::thread::id> threads;
    auto journal = Open();
    // Each record captures its name by value and everything else by reference, and logs the batch
    // count and thread at the moment the work runs.
    const auto record = [&](const std::string& name) {
        return [&, name] {
            std::lock_guard guard(lock);
            ran.push_back(name);
            batchesSeen.push_back(journal->Batches());
            threads.push_back(std::this_thread::get_id());
        };
    };
    journal->Written(journal->AddEvent(u"first"_s, {}, false));
    // Written waits, so the first batch is already counted here.
    ASSERT_EQ(journal->Batches(), 1u);
    // Right after a commit a new event would gather; a work waiting for it has it written at once.
    const TId event = journal->AddEvent(u"second"_s, {}, false);
    // AfterWritten hands over the work and returns at once; the event is still only gathering at
    // this point.
    journal->AfterWritten(event, record("after second"));
    // Id 0 has nothing to wait for, yet it must still run after the work handed over before it.
    journal->AfterWritten(0, record("nothing to wait for, but after the one before"));
    // A throwing work must not stop the ones after it; it adds no entry, so three entries are
    // expected.
    journal->AfterWritten(1, [] { throw std::runtime_error("a failing work"); });
    journal->AfterWritten(1, record("already written"));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return ran.size() == 3;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(ran, (std::vector<std::string>{"after second", "nothing to wait for, but after the one before",
                                             "already written"}));
    // Batch 2 is the one that committed the second event, so the work ran no earlier than that.
    EXPECT_EQ(batchesSeen.front(), 2u) << "it ran once its event was committed, not before";
    // Each work ran on the writer, never on the test's thread.
    for (const std::thread::id thread : threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

// The stop writes what is queued and runs the works still waiting; without a file, works run all
// the same: nothing handed over is ever left waiting.
TEST_F(JournalTest, WorkAfterAWriteRunsAtTheStopAndWithoutAFile)
{
    bool ranAtStop = false;
    {
        const auto journal = Open();
        journal->Written(journal->AddEvent(u"first"_s, {}, false));
        // The work waits on an event that is still queued; the destructor must write it and then
        // run the work.
        journal->AfterWritten(journal->AddEvent(u"second"_s, {}, false), [&] { ranAtStop = true; });
    }
    EXPECT_TRUE(ranAtStop);

    // A plain file where the folder should be makes the folder impossible to create, so the
    // journal has no file.
    WriteAll(FDir.filePath(u"file"_s), "a file where the folder should be");
    TJournal withoutFile(FDir.filePath(u"file/Journal.sqlite"_s), FStatus, FClock);
    ASSERT_FALSE(withoutFile.OnDisk());
    std::atomic<bool> ran = false;
    withoutFile.AfterWritten(withoutFile.AddEvent(u"e"_s, {}, false), [&] { ran = true; });
    // Without a file the work still runs, on another thread, hence the atomic flag and WaitUntil.
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

TEST_F(JournalTest, TheFolderAndTheFileAreTheOwnersAlone)
{
    // A zero umask makes the modes depend on the journal alone; the old mask is restored once the
    // journal is destroyed.
    const mode_t old = ::umask(0);
    const QString path = FDir.filePath(u"data/KestravaPelorin/Journal.sqlite"_s);
    {
        TJournal journal(path, FStatus, FClock);
        journal.Written(journal.AddEvent(u"e"_s, QDateTime::currentDateTimeUtc(), false));
    }
    ::umask(old);
    const auto mode = [](const QString& name) {
        struct stat info {};
        // Only the permission bits are compared, and a failed stat gives 01000, which matches none
        // of the expected modes.
        return ::stat(QFile::encodeName(name).constData(), &info) == 0 ? info.st_mode & 0777 : 0777u + 1;
    };
    EXPECT_EQ(mode(FDir.filePath(u"data"_s)), 0700u);
    EXPECT_EQ(mode(FDir.filePath(u"data/KestravaPelorin"_s)), 0700u);
    EXPECT_EQ(mode(path), 0600u);
}

// A journal with many pages, closed cleanly (its WAL written into it).
void MakeBigJournal(const QString& path, const IStatusSink& status, const IClock& clock)
{
    TJournal journal(path, status, clock);
    // 2000 messages of 200 characters give a file of many pages, so cutting it in half removes
    // real data.
    for (int i = 0; i < 2000; ++i)
        journal.AddMessage({0, IJournal::kChannelSms, u"+7"_s, QString(200, QChar(u'a' + i % 26)), {}, {}});
}

TEST_F(JournalTest, AFileThatCannotBeReadIsReportedMovedAsideAndANewOneStarted)
{
    const struct {
        const char* Name;
        std::function<void(const QString& path, const IStatusSink&, const IClock&)> Make;
        QString Reason;
        // Suffix names which file the case writes, so the bytes compared later are those of the
        // journal itself or of its -wal companion.
        const char* Suffix = ""; // the file the case makes: the journal or a companion of it
    } cases[] = {
        {"garbage",
         [](const QString& path, const IStatusSink&, const IClock&) {
             // 8 KiB of one repeated byte, with no SQLite header.
             WriteAll(path, QByteArray(8192, '\x5a'));
         },
         u"file is not a database"_s},
        {"empty", [](const QString& path, const IStatusSink&, const IClock&) { WriteAll(path, {}); },
         u"файл пуст"_s},
        {"truncated",
         [](const QString& path, const IStatusSink& status, const IClock& clock) {
             MakeBigJournal(path, status, clock);
             ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2));
         },
         u"database disk image is malformed"_s},
        {"another program's",
         [](const QString& path, const IStatusSink&, const IClock&) {
             // A valid SQLite file without the journal's own tables.
             ExecOn(path, {u"CREATE TABLE events (id INTEGER PRIMARY KEY, text TEXT)"_s,
                           u"INSERT INTO events VALUES (1, 'theirs')"_s});
         },
         u"это не журнал доставки"_s},
        {"newer schema",
         [](const QString& path, const IStatusSink& status, const IClock& clock) {
             {
                 TJournal journal(path, status, clock);
                 journal.AddEvent(u"e"_s, {}, false);
             }
             // The schema version is raised above the one this journal writes.
             ExecOn(path, {u"PRAGMA user_version = 2"_s});
         },
         u"версия схемы 2"_s},
        {"a WAL without its file",
         [](const QString& path, const IStatusSink&, const IClock&) {
             WriteAll(path + u"-wal"_s, QByteArray(4096, '\x01'));
         },
         u"самого файла нет"_s, "-wal"},
    };
    // Each case gets its own folder, and the quiet sink keeps reports made while building the bad
    // file out of FReports.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Journal.sqlite"_s);
        TStatusSink quiet;
        c.Make(path, quiet, FClock);
        // The bytes are read before the journal opens, so they can later be matched against the
        // copy put aside.
        const QByteArray bytes = ReadAll(path + QLatin1String(c.Suffix));
        // An earlier file put aside at the same second keeps its name.
        const QString earlier = path + u".unreadable-20260302-090000"_s;
        // An existing file at the first aside name forces the journal to add -2 instead of
        // overwriting it.
        WriteAll(earlier, "earlier");
        FReports.Clear();
        {
            TJournal journal(path, FStatus, FClock);
            EXPECT_TRUE(journal.OnDisk());
            EXPECT_TRUE(journal.LeftEvents().empty());
            EXPECT_TRUE(journal.LeftMessages().empty());
            // The new file must work: the event written here is the one found when the file is
            // opened again.
            journal.Written(journal.AddEvent(u"new"_s, {}, false));
        }
        const QString aside = earlier + u"-2"_s;
        // Exactly one report, carrying the path, the case's reason and the name the file was put
        // aside under.
        ASSERT_EQ(Reports().size(), 1u);
        EXPECT_EQ(Reports()[0].Obj, TobjServMes);
        EXPECT_EQ(Reports()[0].Status, TstProc);
        EXPECT_TRUE(Reports()[0].Mess.startsWith(u"Журнал доставки %1 не читается ("_s.arg(path)))
            << Reports()[0].Mess.toStdString();
        EXPECT_TRUE(Reports()[0].Mess.contains(c.Reason)) << Reports()[0].Mess.toStdString();
        EXPECT_TRUE(Reports()[0].Mess.endsWith(u"отложен как %1, начат новый"_s.arg(aside)))
            << Reports()[0].Mess.toStdString();
        // The damaged file, or its companion, is moved aside byte for byte, and the earlier aside
        // file is left untouched.
        EXPECT_EQ(ReadAll(aside + QLatin1String(c.Suffix)), bytes);
        EXPECT_EQ(ReadAll(earlier), "earlier");

        FReports.Clear();
        // Reopening finds the one new event and reports nothing, so the new file is readable.
        TJournal again(path, FStatus, FClock);
        EXPECT_EQ(Described(again.LeftEvents()).size(), 1);
        EXPECT_EQ(Reports(), std::vector<TReportRecorder::TReport>{});
    }
}

TEST_F(JournalTest, WithoutAFileItSaysSoOnceAndNeverHoldsACaller)
{
    WriteAll(FDir.filePath(u"file"_s), "a file where the folder should be");
    const QString path = FDir.filePath(u"file/Journal.sqlite"_s);
    TJournal journal(path, FStatus, FClock);
    EXPECT_FALSE(journal.OnDisk());
    const TId first = journal.AddEvent(u"e"_s, {}, false);
    const TId second = journal.AddMessage(Message(u"1"_s, u"m"_s));
    // Without a file, ids still rise in memory.
    EXPECT_GT(second, first);
    journal.Begin({second});
    // If these waited for a disk that is not there, the test would hang.
    journal.Written(second);
    // The missing file is reported once, not once for every write.
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].Mess,
              u"Журнал доставки %1 не создаётся (папка не создаётся): журнал ведётся только "
              u"в памяти до перезапуска"_s.arg(path));
}

TEST_F(JournalTest, AFileThatAnotherCopyHoldsIsLeftAlone)
{
    const auto first = Open();
    const TId kept = first->AddEvent(u"kept"_s, {}, false);
    first->Written(kept);
    {
        // The second journal on a path that is already open gets no file, and the first keeps
        // working on it.
        TJournal second(FPath, FStatus, FClock);
        EXPECT_FALSE(second.OnDisk());
        second.Written(second.AddEvent(u"second"_s, {}, false));
    }
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_TRUE(Reports()[0].Mess.startsWith(u"Журнал доставки %1 занят другой программой ("_s.arg(FPath)))
        << Reports()[0].Mess.toStdString();
    // A file held by another journal is not treated as unreadable, so nothing is moved aside.
    EXPECT_EQ(QDir(FDir.path()).entryList({u"*unreadable*"_s}), QStringList());
    first->Written(first->AddEvent(u"after"_s, {}, false));
    EXPECT_TRUE(first->OnDisk());
}

TEST_F(JournalTest, AFileRemovedWhileInUseIsReportedOnceAndNoCallerWaitsForIt)
{
    const auto journal = Open();
    journal->Written(journal->AddEvent(u"before"_s, {}, false));
    // The files are removed while the journal still has them open.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(FPath + QLatin1String(suffix));
    const TId message = journal->AddMessage(Message(u"1"_s, u"m"_s));
    journal->Begin({message});
    journal->Written(message);
    EXPECT_FALSE(journal->OnDisk());
    // Further writes add no second report.
    journal->Begin({journal->AddMessage(Message(u"1"_s, u"m2"_s))});
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].Mess,
              u"Запись в журнал доставки %1 не удалась (файл удалён): до перезапуска журнал "
              u"не ведётся, недоставленное хранится только в памяти"_s.arg(FPath));
}

TEST_F(JournalTest, AFullDiskIsReportedOnceAndNoCallerWaitsForIt)
{
    TChildProcess child(QCoreApplication::applicationFilePath(), JournalChild::Arguments(u"full"_s, FPath));
    ASSERT_TRUE(child.Started());
    // Exit code 0 means that Full saw the journal leave the disk and returned.
    ASSERT_EQ(child.WaitForExit(kGenerousWait), 0)
        << child.Output().toStdString() << child.ErrorOutput().toStdString();
    const QStringList lines = QString::fromUtf8(child.Output()).split(u'\n', Qt::SkipEmptyParts);
    // Of the many failing writes only one is reported, followed by "returned".
    ASSERT_EQ(lines.size(), 2) << child.Output().toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"Запись в журнал доставки %1 не удалась ("_s.arg(FPath)))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], u"returned"_s);
}

TEST_F(JournalTest, AKilledProcessLosesNothingThatWasOnDisk)
{
    int acknowledged = 0;
    {
        TChildProcess child(QCoreApplication::applicationFilePath(),
                            JournalChild::Arguments(u"burst"_s, FPath));
        ASSERT_TRUE(child.Started());
        // Twenty lines means at least 100 acknowledged events, since a number is printed after
        // every fifth one.
        ASSERT_TRUE(
            child.ReadUntil([](const QByteArray& out) { return out.count('\n') >= 20; }, kGenerousWait))
            << child.Output().toStdString() << child.ErrorOutput().toStdString();
        child.Signal(SIGKILL);
        // WaitForExit gives the negated signal number for a process killed by a signal.
        ASSERT_EQ(child.WaitForExit(kGenerousWait), -SIGKILL);
        // Splitting "5\n10\n1" gives ["5","10","1"] and splitting "5\n10\n" gives ["5","10",""];
        // either way the element at size - 2 is "10".
        const QList<QByteArray> lines = child.Output().split('\n');
        // The last line may be cut by the kill; the one before is whole.
        acknowledged = lines[lines.size() - 2].toInt();
    }
    ASSERT_GE(acknowledged, 100);

    const auto journal = Open();
    const std::vector<IJournal::TEvent> events = journal->LeftEvents();
    const std::vector<IJournal::TMessage> messages = journal->LeftMessages();
    EXPECT_EQ(Reports(), std::vector<TReportRecorder::TReport>{});
    // Everything acknowledged, and after it at most a whole prefix of what followed.
    ASSERT_GE(events.size(), std::size_t(acknowledged));
    // Each event is added just before its message, so a kill between the two leaves one message
    // fewer than events. No row is ever settled or done, so all of them are left.
    ASSERT_GE(messages.size(), events.size() - 1);
    ASSERT_LE(messages.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i].Datagram, u"event %1"_s.arg(i + 1));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const int number = int(i + 1);
        ASSERT_EQ(messages[i].Text, u"message %1"_s.arg(number));
        // A message is added right after its event, so its id is above the event's.
        ASSERT_GT(messages[i].Id, events[i].Id);
        // Begins after the last acknowledged number may not have reached the disk, so only
        // acknowledged ones are checked.
        if (number <= acknowledged) {
            ASSERT_EQ(messages[i].Begun, number % 2 == 0) << number;
        }
    }
}

TEST_F(JournalTest, ManyThreadsAtOnceKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEvents = 300;
    {
        const auto journal = Open();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&journal, t] {
                // Each pass leaves one kept message; its event is done and its sent message is
                // settled.
                for (int i = 0; i < kEvents; ++i) {
                    const TId event = journal->AddEvent(u"%1/%2"_s.arg(t).arg(i), {}, false);
                    const TId sent = journal->AddMessage(Message(QString::number(t), u"sent"_s));
                    const TId kept = journal->AddMessage(Message(QString::number(t), QString::number(i)));
                    journal->EventDone(event);
                    journal->Begin({sent});
                    journal->Settle({sent});
                    // Written every tenth pass mixes waiting writes in with gathered ones from all
                    // four threads.
                    if (i % 10 == 0)
                        journal->Written(kept);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_GT(journal->Batches(), 0u);
    }
    const auto journal = Open();
    EXPECT_TRUE(journal->LeftEvents().empty());
    const std::vector<IJournal::TMessage> messages = journal->LeftMessages();
    // Only the kept messages remain, 4 × 300 of them.
    ASSERT_EQ(messages.size(), std::size_t(kThreads * kEvents));
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) {
            // Ids rise across all threads' messages taken together.
            ASSERT_GT(messages[i].Id, messages[i - 1].Id);
        }
        const int thread = messages[i].Key.toInt();
        // The key names the thread, so each thread's texts must come back in the order 0, 1, 2 and
        // so on, however the threads interleave.
        ASSERT_EQ(messages[i].Text, QString::number(next[thread]++));
    }
    EXPECT_EQ(Reports(), std::vector<TReportRecorder::TReport>{});
}

} // namespace
