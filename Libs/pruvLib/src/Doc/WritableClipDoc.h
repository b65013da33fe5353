#pragma once
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "Doc/ClipDoc.h"
#include "File/AudioFormat.h"

class AudioFile;
class ChannelBuffer;

// A new recording file became the clip's last region.
class CreateAudioFileEvent : public Event {
public:
    CreateAudioFileEvent(int32_t count, const QString& filename) : count(count), filename(filename) {}
    int32_t count; // the region count after the new region was added
    QString filename;
};

// The recording file of a region was finished.
class ClosedAudioFileEvent : public Event {
public:
    explicit ClosedAudioFileEvent(int32_t index) : index(index) {}
    int32_t index;
};

// A clip that records: blocks handed to write go into audio files that the
// clip creates itself, each one becoming one more region. A new file starts
// when the current one reaches MaxLenPerFile frames or after requestSplit.
//
// One thread records into a clip at a time. close holds the clip's mutex
// while it finishes the file (readers see the region either before or after
// the file is reopened); events go out after the mutex is released.
class WritableClipDoc : public ClipDoc {
public:
    // Names recordings from FormatString: "%c" the file's number, "%t" the
    // time (hh-mm-ss), "%d" the date (dd-MM-yyyy), "%i" where a counter goes
    // when the name is taken (letter case ignored).
    //
    // Names stay inside the recording folder: the folder part of the pattern
    // when it is absolute, otherwise the library's project folder (the
    // current folder without one). ".." steps that leave that folder, drive
    // letter and "\\" paths, "%i" in the folder part and empty file names
    // never lead elsewhere.
    class NextFileGenerator {
    public:
        NextFileGenerator();
        virtual ~NextFileGenerator();

        // A free file name for recording number; its folder is made when
        // missing. -956 when the pattern names no file or the folder cannot
        // be made.
        virtual ErrorCode getFilename(QString& filename, int32_t number);
        // FormatString with "%c", "%t" and "%d" replaced, in that order.
        virtual void applyFormat(QString& name, int32_t number);

        QString FormatString;
        QString timeFormat = QStringLiteral("hh-mm-ss");
        QString dateFormat = QStringLiteral("dd-MM-yyyy");
        QString counterPattern = QStringLiteral("_%i");
    };

    WritableClipDoc();
    // Finishes a recording in progress.
    ~WritableClipDoc() override;

    const char* elementName() const override { return "WritableClip"; }
    void writeAttributes(XmlWriter& writer) override;
    // Finishes a recording first; recording goes on at the clip's end.
    void readXml(const Zel::Q2::XmlNode* element) override;

    // Writes count frames of source from frame offset at clip position.
    // Answers the frames written or a code: -971 for a bad source range or
    // a MaxLenPerFile below 1, -996 for a position before the end of what
    // was written, -975 when the file takes fewer frames; codes of
    // _setNewAudioFile and close. Frames written before a failure stay.
    virtual int32_t write(int32_t position, int32_t count, ChannelBuffer* source, int32_t offset);
    // Finishes the current file, if any: the last region gets the file's
    // length and the file is reopened. continuing tells that another file
    // follows; it changes nothing. 0, or the code of a failed reopen.
    virtual ErrorCode close(bool continuing);
    // The next write closes the current file after its block.
    virtual ErrorCode requestSplit();

    // -957 while recording, else the ClipDoc operation.
    virtual ErrorCode _insertRegionChecked(int32_t idx, const QString& filename, int32_t firstsample,
                                           int32_t length);
    virtual ErrorCode _removeRegionChecked(int32_t idx);
    virtual ErrorCode _setRegionFilenameChecked(int32_t idx, const QString& filename, int32_t start,
                                                int32_t length);
    virtual ErrorCode _setRegionStartChecked(int32_t idx, int32_t firstsample);
    virtual ErrorCode _setRegionLengthChecked(int32_t idx, int32_t length);

    // Made on first use; owned by the clip.
    virtual NextFileGenerator* FileNameGenerator();
    // Closes the current file and starts the next one as a new last region.
    // -984 when no file can be created, without UseFilegen when a second
    // file would be needed, or when no display writer opens; -956 from the
    // name generator.
    virtual ErrorCode _setNewAudioFile();
    // The number of files started.
    virtual int32_t _splitCnt() const { return _splitCount; }

    // The file being recorded, or null.
    AudioFile* currentFile() const { return _currentFile; }

    // A copy of the library's default format at creation.
    AudioFormat format;
    int32_t MaxLenPerFile = 2147483647;
    bool CreateDisplaydata = true;
    bool UseFilegen = true;

private:
    AudioFile* _currentFile = nullptr;
    int32_t _nextPosition = 0;
    bool _splitRequested = false;
    int32_t _splitCount = 0;
    std::unique_ptr<NextFileGenerator> _generator;
    std::vector<float*> _writePointers;
};

// Makes "WritableClip" and "SequenceClip" elements create their own classes
// (createClipDocByName). Called by the library registration.
void registerRecordingClipClasses();
