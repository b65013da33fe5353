#pragma once
// Fixtures shared by the command tests: an arranger whose documents carry
// fixed uids (so that logs can be written by hand), the stack of a manager
// as text, log files, replay and the failure log.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Doc/ArrangerDoc.h"
#include "Doc/CommandLogFile.h"
#include "Doc/CommandManager.h"
#include "Doc/CommandRegistry.h"
#include "Doc/CommandReplay.h"
#include "Doc/GroupCommands.h"
#include "Doc/TrackCommands.h"
#include "File/ErrorLog.h"
#include "markertestsupport.h"

// Failures show texts as text.
inline void PrintTo(const QByteArray& text, std::ostream* os) { *os << '\n' << text.toStdString(); }
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace commandtest {

// A uid whose text is "<n in hex>:0:0:0".
inline Uid fixedUid(uint32_t n)
{
    Uid uid;
    uid.w0 = n;
    return uid;
}

// Gives the document (a track or a clip) the uid base and its volume, text
// and pan lists base + 1, + 2, + 3.
template <class T>
ref_ptr<T> withFixedUids(ref_ptr<T> document, uint32_t base)
{
    document->uid = fixedUid(base);
    document->VolMarkers()->uid = fixedUid(base + 1);
    document->TextMarkers()->uid = fixedUid(base + 2);
    document->PanMarkers()->uid = fixedUid(base + 3);
    return document;
}

inline ref_ptr<TrackDoc> makeTrack(uint32_t base) { return withFixedUids(ref_ptr<TrackDoc>(new TrackDoc), base); }

// An arranger with uid a0 and the given number of tracks: track i has uid
// 0x10 * (i + 1).
inline ref_ptr<ArrangerDoc> makeArranger(int tracks)
{
    ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
    arranger->uid = fixedUid(0xa0);
    for (int i = 0; i < tracks; ++i)
        arranger->_addTrack(makeTrack(0x10u * uint32_t(i + 1)), i);
    return arranger;
}

// The undo stack as text: "S" and "E" for group markers ("E!" cancelled),
// "g<gain>" for gain setters, "A" and "R" for added and removed tracks,
// the class name otherwise.
inline std::string stackText(const std::vector<std::unique_ptr<Command>>& stack)
{
    std::string text;
    for (const auto& command : stack) {
        if (!text.empty())
            text += ' ';
        if (dynamic_cast<StartGroupCommand*>(command.get()))
            text += "S";
        else if (auto* end = dynamic_cast<EndGroupCommand*>(command.get()))
            text += end->_cancel ? "E!" : "E";
        else if (auto* gain = dynamic_cast<SetTrackGainCommand*>(command.get()))
            text += "g" + QByteArray::number(gain->_value).toStdString();
        else if (dynamic_cast<AddTrackCommand*>(command.get()))
            text += "A";
        else if (dynamic_cast<RemoveTrackCommand*>(command.get()))
            text += "R";
        else
            text += command->typeName();
    }
    return text;
}

// The names of the child elements a command writes, in order.
inline std::vector<std::string> writtenArguments(Command& command)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one.log");
    {
        CommandLogFile log(path);
        if (log.create(nullptr, false) != 0)
            return {};
        log.writeCommand(command);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<std::string> names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(" <") && !line.startsWith(" </")) {
            const int end = line.indexOf('>');
            names.push_back(line.mid(2, end - 2).toStdString());
        }
    }
    return names;
}

// One registry row as a family's tests pin it: its number (from 1), element
// name, display text and the arguments its command writes, in order.
struct RegistryRow {
    int number;
    const char* element;
    const char* text;
    std::vector<std::string> arguments;
};

// The library registry's entry of the row's number has the row's element
// name and text, and its creator makes a command of the class named by the
// element and "Command" that writes the row's arguments once prepare (when
// given) has readied it.
inline void expectRegistryRow(const RegistryRow& row, const std::function<void(Command&)>& prepare = nullptr)
{
    SCOPED_TRACE(row.element);
    const std::vector<CommandRegistryEntry*>& entries = LibraryContext::instance().commandRegistry->entries();
    ASSERT_EQ(entries.size(), 66u);
    const CommandRegistryEntry& entry = *entries.at(size_t(row.number - 1));
    EXPECT_EQ(entry.name, row.element);
    EXPECT_EQ(entry.text, row.text);
    std::unique_ptr<Command> command(entry.creator());
    EXPECT_EQ(command->typeName(), std::string(row.element) + "Command");
    EXPECT_EQ(command->text(), row.text);
    if (prepare)
        prepare(*command);
    EXPECT_EQ(writtenArguments(*command), row.arguments);
}

inline ErrorCode setGain(CommandManager& manager, const ref_ptr<ArrangerDoc>& arranger, int track, float gain)
{
    return manager.executeCommand(std::make_unique<SetTrackGainCommand>(arranger->Track(track), gain));
}

inline ErrorCode removeTrack(CommandManager& manager, const ref_ptr<ArrangerDoc>& arranger, int index)
{
    return manager.executeCommand(std::make_unique<RemoveTrackCommand>(arranger, index));
}

inline QByteArray fileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// One command element as the log writes it: the arguments are
// {name, text} pairs.
inline QByteArray element(const char* name, std::initializer_list<std::pair<const char*, QByteArray>> arguments = {})
{
    QByteArray text = QByteArray("<") + name + ">\n";
    for (const auto& [argument, value] : arguments)
        text += QByteArray(" <") + argument + ">" + value + "</" + argument + ">\n";
    return text + "</" + name + ">\n";
}

inline QByteArray gainElement(const char* uid, const char* gain)
{
    return element("SetTrackGain", {{"doc", uid}, {"gain", gain}});
}

// Sets the close-after-flush switch for one test and restores it.
class CloseAfterFlush {
public:
    explicit CloseAfterFlush(bool on) : _saved(LibrarySwitches::commandLogReopen.load())
    {
        LibrarySwitches::commandLogReopen = on;
    }
    ~CloseAfterFlush() { LibrarySwitches::commandLogReopen = _saved; }

private:
    bool _saved;
};

// A log that cannot be opened for a while (close-after-flush on): a folder
// stands where the file was; unblock puts the file back with the text it
// had.
class BlockedLog {
public:
    explicit BlockedLog(const QString& path) : _path(path), _text(fileText(path))
    {
        _blocked = QFile::remove(path) && QDir().mkdir(path);
    }
    bool blocked() const { return _blocked; }
    bool unblock() { return QDir().rmdir(_path) && writeFile(_path, _text); }

private:
    QString _path;
    QByteArray _text;
    bool _blocked;
};

// Replays the log on the manager into the arranger, which reads the log's
// "Arranger" snapshot.
inline ErrorCode replayInto(CommandManager& manager, const QString& path, const ref_ptr<ArrangerDoc>& arranger)
{
    ReplayData data;
    data.manager = &manager;
    data.document = arranger;
    const XML::Handler snapshot[] = {XML::Handler::call("Arranger", &ReplayData::readSnapshot),
                                     XML::Handler::end()};
    return manager.replayLogfile(path, data, snapshot);
}

// The arranger a replay of the log makes, as XML; the code when it fails.
inline QByteArray replayedXml(const QString& path)
{
    CommandManager manager;
    ref_ptr<ArrangerDoc> arranger(new ArrangerDoc);
    const ErrorCode rc = replayInto(manager, path, arranger);
    if (rc != 0)
        return "replay failed with " + QByteArray::number(rc);
    if (manager._groupDepth != 0)
        return "replay left open groups";
    return markertest::xmlOf(*arranger);
}

// The library's failure log, pointed at a temporary file while alive.
class FailureLog {
public:
    FailureLog() : _path(_dir.filePath("failures.log")) { setErrorLogPath(QFile::encodeName(_path)); }
    ~FailureLog() { setErrorLogPath(QByteArray()); }

    // The messages logged so far, without their time prefix.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const QByteArray& line : fileText(_path).split('\n')) {
            const int at = line.indexOf(": ");
            if (!line.isEmpty() && !line.startsWith('=') && at >= 0)
                out.push_back(line.mid(at + 2).toStdString());
        }
        return out;
    }

private:
    QTemporaryDir _dir;
    QString _path;
};

} // namespace commandtest
