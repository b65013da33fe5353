#pragma once
// Fixtures shared by the clip command tests: clips with fixed uids, clips
// of a length, an event recorder, and a session document (arranger,
// clipboard and sequence in one snapshot) whose command logs are replayed.

#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <typeinfo>
#include <vector>

#include "Doc/ClipFadeCommands.h"
#include "Doc/ClipPlacementCommands.h"
#include "Doc/ClipPropertyCommands.h"
#include "Doc/ClipXml.h"
#include "Doc/ClipboardCommands.h"
#include "Doc/TrackClipCommands.h"
#include "Doc/WritableClipDoc.h"
#include "File/LibraryHelpers.h"
#include "cliptestsupport.h"
#include "commandtestsupport.h"

namespace clipcommandtest {

using commandtest::fixedUid;

// The clip classes a log or a snapshot may name, made by their creators.
inline void registerClipTypes()
{
    registerRecordingClipClasses();
    for (const char* name : {"Clip", "WritableClip", "SequenceClip"})
        registerDocumentType(name, &createClipDocFromXml);
}

// A clip of class C with the uids of withFixedUids.
template <class C = ClipDoc>
ref_ptr<C> makeClip(uint32_t base)
{
    return commandtest::withFixedUids(ref_ptr<C>(new C), base);
}

// A clip of one region over a silent memory file of length frames.
inline ref_ptr<ClipDoc> clipOfLength(cliptest::MemoryFiles& files, int32_t length, uint32_t base)
{
    ref_ptr<ClipDoc> clip = makeClip(base);
    const QString name =
        files.make(QString("c%1.wav").arg(base, 0, 16), 1, length, [](int32_t, int32_t) { return 0.0f; });
    clip->_insertRegion(0, name, 0, length);
    return clip;
}

// Every setting of a clip entry (not its clip or locator) as text.
inline std::string settingsOf(const ClipData& d)
{
    return QString(
               "duck %1 frozen %2 fade in %3 %4 %5 out %6 %7 %8 depth %9 duck in %10 %11 %12 %13 out %14 %15 %16 %17")
        .arg(int(d.DuckMaster))
        .arg(int(d.Frozen))
        .arg(d.fadeinLen)
        .arg(d.fadeinStretchHor)
        .arg(d.fadeinStretchVer)
        .arg(d.fadeoutLen)
        .arg(d.fadeoutStretchHor)
        .arg(d.fadeoutStretchVer)
        .arg(d.duckDepth)
        .arg(d.duckinStart)
        .arg(d.duckinLength)
        .arg(d.duckinStretchHor)
        .arg(d.duckinStretchVer)
        .arg(d.duckoutEnd)
        .arg(d.duckoutLength)
        .arg(d.duckoutStretchHor)
        .arg(d.duckoutStretchVer)
        .toStdString();
}

// Gives the clip's entry on the track a value other than the default in
// every setting.
inline void setEverySetting(TrackDoc& track, const ClipDoc* clip)
{
    const int32_t i = track.indexOfClip(clip);
    track._setDuckingClip(i, true);
    track._setFreezeClip(i, true);
    track._setClipFadein(i, 0.25f, 0.5f, -0.5f);
    track._setClipFadeout(i, 0.75f, -0.25f, 0.125f);
    track._setClipDuckDepth(i, 0.875f);
    track._setClipDuckin(i, 11, 12, 0.375f, -0.375f);
    track._setClipDuckout(i, 13, 14, 0.625f, -0.625f);
}

// Records the classes of the events a subject posts.
class EventRecorder : public Observer {
public:
    explicit EventRecorder(ObservedSubject* subject) : subject(subject) { subject->attach(this); }
    ~EventRecorder() { subject->detach(this); }
    ErrorCode handle(ObservedSubject*, Event* event) override
    {
        events.push_back(&typeid(*event));
        return 0;
    }
    template <class E>
    int count() const
    {
        int n = 0;
        for (const std::type_info* type : events)
            n += *type == typeid(E) ? 1 : 0;
        return n;
    }
    ObservedSubject* subject;
    std::vector<const std::type_info*> events;
};

// The documents the clip commands edit, as one snapshot: an arranger, a
// clipboard and a sequence (whose first text it writes too).
class Session : public DocumentObject {
public:
    // With tracks, an arranger of that many tracks (uids as makeArranger).
    explicit Session(int tracks)
        : arranger(tracks > 0 ? commandtest::makeArranger(tracks) : ref_ptr<ArrangerDoc>(new ArrangerDoc)),
          clipboard(new ClipBoardDoc),
          sequence(new SequenceDoc)
    {
        uid = fixedUid(0xb0);
        clipboard->uid = fixedUid(0xc0);
        sequence->uid = fixedUid(0xd0);
    }
    const char* elementName() const override { return "Session"; }
    void registerUids(CommandManager* manager) override
    {
        DocumentObject::registerUids(manager);
        arranger->registerUids(manager);
        clipboard->registerUids(manager);
        sequence->registerUids(manager);
    }
    void writeAttributes(XmlWriter& writer) override
    {
        DocumentObject::writeAttributes(writer);
        arranger->writeXml(writer);
        clipboard->writeXml(writer);
        DocumentObject::writeUidAttribute(sequence->uid, "sequence", writer);
        writer.writeAttribute("firstText", xmlEscapedUtf8(sequence->FirstText()));
    }
    void readXml(const Zel::Q2::XmlNode* element) override
    {
        const XML::Handler table[] = {
            XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
            XML::Handler::call("Arranger", &DocumentObject::readObjectXml, arranger.get()),
            XML::Handler::call("ClipBoard", &DocumentObject::readObjectXml, clipboard.get()),
            XML::Handler::call("sequence", &DocumentObject::readUidAttribute, &sequence->uid),
            XML::Handler::call("firstText", &readFirstText, sequence.get()),
            XML::Handler::end(),
        };
        XML::readHandlers(element, table, this);
    }
    static void readFirstText(const Zel::Q2::XmlNode* element, void* sequence)
    {
        QString text;
        readTextValue(element, &text);
        static_cast<SequenceDoc*>(sequence)->_setFirstText(text);
    }

    ref_ptr<ArrangerDoc> arranger;
    ref_ptr<ClipBoardDoc> clipboard;
    ref_ptr<SequenceDoc> sequence;
};

// A log file in the folder: the document's snapshot, then the elements.
inline QString handWrittenLog(const QTemporaryDir& dir, const QString& name, const ref_ptr<DocumentObject>& document,
                              const QByteArray& elements)
{
    const QString path = dir.filePath(name);
    CommandManager writer;
    if (writer.startLogging(path, document, false) != 0)
        return QString();
    writer.clear(); // closes the log
    return commandtest::writeFile(path, commandtest::fileText(path) + elements) ? path : QString();
}

// Replays the log into a new, empty session.
inline ErrorCode replaySession(CommandManager& manager, const QString& path, const ref_ptr<Session>& session)
{
    ReplayData data;
    data.manager = &manager;
    data.document = session;
    const XML::Handler snapshot[] = {XML::Handler::call("Session", &ReplayData::readSnapshot), XML::Handler::end()};
    return manager.replayLogfile(path, data, snapshot);
}

// The session a replay of the log makes; null when the replay fails.
inline ref_ptr<Session> replayedSession(const QString& path)
{
    CommandManager manager;
    ref_ptr<Session> session(new Session(0));
    return replaySession(manager, path, session) == 0 ? session : nullptr;
}

// A session of one track holding clip 100 at 0, and a manager logging it
// to a temporary file.
class LoggedSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerClipTypes();
        ASSERT_EQ(session->arranger->Track(0)->_addClip(clip, 0), 0);
        ASSERT_EQ(manager.startLogging(path, session, false), 0);
    }
    // The clip as a replay of the log (or of another) makes it.
    ref_ptr<ClipDoc> replayedClip(const QString& log)
    {
        ref_ptr<Session> replayed = replayedSession(log);
        return replayed ? replayed->arranger->Track(0)->Clip(0)->clip : nullptr;
    }

    ref_ptr<Session> session{new Session(1)};
    ref_ptr<ClipDoc> clip = makeClip(0x100);
    QTemporaryDir dir;
    QString path = dir.filePath("session.log");
    CommandManager manager;
};

// The session a replay of the log makes, as XML; the code when it fails.
inline QByteArray replayedSessionXml(const QString& path)
{
    CommandManager manager;
    ref_ptr<Session> session(new Session(0));
    const ErrorCode rc = replaySession(manager, path, session);
    if (rc != 0)
        return "replay failed with " + QByteArray::number(rc);
    return markertest::xmlOf(*session);
}

} // namespace clipcommandtest
