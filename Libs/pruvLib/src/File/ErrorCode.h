#pragma once
#include <cstdint>

// Result of document, file and streaming operations: 0 for success, a
// negative code for a failure. Operations that answer a count (frames read
// or written) answer the count instead.
using ErrorCode = int32_t;

namespace Err {
enum : int32_t {
    Ok = 0,
    NoStreamableFile = -929,   // a stream segment got no file, or one that cannot be streamed
    PreloadBudget = -930,      // loading would exceed the preload memory budget
    ReadOnlyVersion = -933,    // command sent to a reference object of a stored version
    SampleRefused = -940,      // a sample file was refused by the program hook
    DisplayCancelled = -941,   // display-data generation cancelled by its progress callback
    SourceTooShort = -942,     // a source file is shorter than 32 bytes
    NothingToWorkOn = -946,    // no file given, object not there, no output channel
    ObserverFailed = -947,     // at least one observer failed to handle an event
    XmlParse = -948,           // an XML document cannot be parsed
    BadMarkerType = -951,      // a volume marker's type lies outside 0..6
    BrokenCommandList = -953,  // undo, redo or group end without what it refers to
    UnknownCommand = -954,     // a command log names a command that is not registered
    UnknownUid = -955,         // no object is registered under a unique id
    NoFileName = -956,         // a file name is missing, or its folder cannot be made
    ClipRecording = -957,      // the clip is recording
    NoOpenGroup = -958,        // a group was ended while none was open
    MarkersInRange = -960,     // markers lie in the range that would be removed
    MarkersOutside = -961,     // markers would be moved outside the document
    FadesDontFit = -962,       // fades or crossfades do not fit the clip or region
    RegionWithoutFile = -964,  // a region has no audio file
    NothingToRedo = -965,
    NothingToUndo = -966,
    NoSuchClip = -967,
    NoSuchTrack = -969,
    InvalidArgument = -971,    // index out of range, null object, value outside its set
    MemoryFileEmpty = -973,    // the memory file holds no data
    ShortClipRead = -974,      // a clip's audio file delivered fewer frames than asked
    ShortWrite = -975,         // fewer frames were written than asked
    AlreadyOpen = -977,
    CannotWrite = -979,        // a write buffer is handed out, or a block cannot be written
    ReadFailed = -980,         // a read or seek failed or came back short
    DisplaySeek = -981,        // the display-data stream cannot be positioned at its start
    CannotOpen = -982,         // a file cannot be opened or read
    CannotCreate = -984,       // a file cannot be created or written, or its name is empty
    FormatMismatch = -985,     // the audio format is not supported or does not match
    OutOfRange = -988,         // a position or range lies outside the document
    NotSupported = -996,       // not supported by this kind of audio file
    OutOfMemory = -998,
    AlreadyAttached = -999,    // the observer is already attached
    NotAttached = -1000,       // the observer is not attached
};
} // namespace Err
