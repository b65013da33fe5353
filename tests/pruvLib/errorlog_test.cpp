/*
 * Tests the error log: with no path set nothing is written, and once a path is set each logError
 * or LOG_FAILURE call appends one line made of a date prefix, ": " and the formatted message. Each
 * test points the log at a file in its own temporary folder and reads the whole file back, split
 * on line breaks. The fixture's TearDown clears the path, so the next test starts with logging
 * off. The cases cover the separator written on each opening, appending after earlier content,
 * concurrent writers, the date text and the default path under XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "File/ErrorLog.h"

namespace errorlog_test {

namespace {

// Yields an empty array when the file cannot be opened, so a log that was never created splits
// into one empty part and fails the count checks.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The separator of 65 '=' characters expected once for every opening of a log file.
const QString kRule = QString(65, '=');
// Matches one entry: weekday, month, a day with no leading zero, hh:mm:ss, a four-digit year, then
// ": " and the message. The message is capture 3 because the weekday and month groups come first.
const QRegularExpression kEntry(
    "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[1-9][0-9]? [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}: (.*)$");

class ErrorLog : public ::testing::Test {
protected:
    // Clearing the path after each test stops later tests from writing into a temporary folder
    // that the fixture has already removed.
    void TearDown() override { setErrorLogPath(QByteArray()); }
    // Made new for each test and deleted with the fixture, so every test starts with an empty
    // folder.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(name); }
};

TEST_F(ErrorLog, NothingIsWrittenWithoutAPath)
{
    setErrorLogPath(QByteArray());
    logError("%s(%d):X::y(): z fails with rc=%d", "file.cpp", 1, -982);
    // Neither a log file nor any folder for one may appear in the temporary folder.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(errorLogPath().isEmpty());
}

TEST_F(ErrorLog, LinesHaveTheConventionalFormBehindATimePrefix)
{
    const QString file = path("log/sub/errors.log"); // folders are made on first use
    setErrorLogPath(QFile::encodeName(file));
    // LOG_FAILURE on the next line is expected to record its own file and line, so that line
    // number is captured here for comparison.
    const int line = __LINE__ + 1;
    LOG_FAILURE("AudioFactory::reopenAudioFile", "af->_openExisting( true )", -982);
    logError("second %d", 2);

    // Expected parts: an empty first line, the rule, the two entries, and an empty part after the
    // final line break, which makes five.
    const QStringList lines = QString::fromUtf8(readAll(file)).split('\n');
    ASSERT_EQ(lines.size(), 5) << lines.join("|").toStdString();
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], kRule);
    auto first = kEntry.match(lines[2]);
    ASSERT_TRUE(first.hasMatch()) << lines[2].toStdString();
    // LOG_FAILURE is expected to expand to "file(line):function(): call fails with rc=code".
    EXPECT_EQ(first.captured(3), QString("%1(%2):AudioFactory::reopenAudioFile(): af->_openExisting( true ) fails "
                                         "with rc=-982")
                                     .arg(__FILE__)
                                     .arg(line));
    auto second = kEntry.match(lines[3]);
    ASSERT_TRUE(second.hasMatch());
    EXPECT_EQ(second.captured(3), "second 2");
    EXPECT_EQ(lines[4], ""); // every entry ends with a line break
}

TEST_F(ErrorLog, EntriesAreAppendedAndEachOpeningAddsOneRule)
{
    const QString file = path("errors.log");
    QFile existing(file);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier\n");
    existing.close();

    setErrorLogPath(QFile::encodeName(file));
    logError("one");
    // Pointing the log at another file and back makes the next setErrorLogPath call an opening of
    // its own.
    setErrorLogPath(QFile::encodeName(path("other.log")));
    setErrorLogPath(QFile::encodeName(file)); // reopened: a new rule
    logError("two");

    // Expected: "earlier", then for each opening an empty line, the rule and its entry, and an
    // empty part after the last break, so 1 + 3 + 3 + 1 = 8.
    const QStringList lines = QString::fromUtf8(readAll(file)).split('\n');
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_EQ(lines[2], kRule);
    EXPECT_TRUE(lines[3].endsWith(": one"));
    EXPECT_EQ(lines[5], kRule);
    EXPECT_TRUE(lines[6].endsWith(": two"));
}

TEST_F(ErrorLog, ManyThreadsNeverTearALine)
{
    const QString file = path("threads.log");
    setErrorLogPath(QFile::encodeName(file));
    constexpr int kThreads = 8;
    constexpr int kEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                logError("%s(%d):Worker::run(): step( %d ) fails with rc=%d", "worker.cpp", t, i, -980);
        });
    for (auto& th : threads)
        th.join();

    // Skipping empty parts drops the blank line before the rule and the final break, which leaves
    // the rule plus 8 × 250 = 2000 entries.
    const QStringList lines = QString::fromUtf8(readAll(file)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kThreads * kEach + 1);
    EXPECT_EQ(lines[0], kRule);
    // The thread index is one digit because kThreads is 8. An interleaved or torn line fails this
    // match.
    const QRegularExpression message("^worker\\.cpp\\((\\d)\\):Worker::run\\(\\): step\\( (\\d+) \\) fails with rc=-980$");
    // With 2001 lines and 2000 distinct (thread, step) pairs, each pair was written exactly once.
    std::set<std::pair<int, int>> seen;
    for (int i = 1; i < lines.size(); ++i) {
        auto entry = kEntry.match(lines[i]);
        ASSERT_TRUE(entry.hasMatch()) << lines[i].toStdString();
        auto m = message.match(entry.captured(3));
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        seen.insert({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
}

TEST_F(ErrorLog, DatePrefixUsesEnglishNamesAndUnpaddedDay)
{
    // tm_year counts from 1900 and tm_mon from 0. The expected text shows month 4 as May, weekday
    // 2 as Tue and day 5 with no padding.
    struct tm t {};
    t.tm_year = 1998 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 5;
    t.tm_wday = 2;
    t.tm_hour = 3;
    t.tm_min = 40;
    t.tm_sec = 9;
    EXPECT_EQ(logDateText(t), QByteArray("Tue May 5 03:40:09 1998"));
    // Month 11 is expected as Dec and weekday 0 as Sun, with a two-digit day and hour.
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_wday = 0;
    t.tm_hour = 23;
    EXPECT_EQ(logDateText(t), QByteArray("Sun Dec 31 23:40:09 1998"));
}

TEST_F(ErrorLog, DefaultPathIsUnderTheUserDataFolder)
{
    // The old value is saved so it can be restored at the end. isNull separates an unset variable,
    // which is then unset again, from an empty one.
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(defaultErrorLogPath(), QFile::encodeName(dir.path()) + "/Quillon/Logs/pruvLib.log");
    // Writing to the default path has to create its nested folders under the temporary data
    // folder.
    setErrorLogPath(defaultErrorLogPath());
    logError("into the data folder");
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/Quillon/Logs/pruvLib.log"));
    if (old.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old);
}

} // namespace

} // namespace errorlog_test
