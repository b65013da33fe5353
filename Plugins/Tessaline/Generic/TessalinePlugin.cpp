/*
 * Implements one plug-in instance's saving and restoring of state by four-character tag, its idle
 * work, and the alert for settings it cannot read. For kChunk and kMidiChunk, getChunk writes a Qt
 * 4.3 block containing, in order: version, a string, a reserved int, the DSP payload as a byte
 * array, the assignments' records (for kMidiChunk only), and finally the trailer word. setChunk
 * recognises such a block by the trailer in its last four bytes and unpacks it through applyChunk.
 * Other data under these tags, and listed properties, go to the DSP side unchanged. Actions such
 * as the alert are queued, and idle runs one of them per call.
 */
#include "TessalinePlugin.h"

#include "InstanceAssignments.h"
#include "TessalineGUI.h"
#include "zelFourCC.h"
#include "zelPresetBrowserPrograms.h"
#include "zelStreamInfo.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {
constexpr uint32_t kChunk = zel::fourCC("chnk");
constexpr uint32_t kChunkAll = zel::fourCC("chna");
constexpr uint32_t kChunkCheck = zel::fourCC("chck");
constexpr uint32_t kMidiChunk = zel::fourCC("midi");
constexpr uint32_t kEditorLock = zel::fourCC("elck");
constexpr uint32_t kPresetLoaded = zel::fourCC("plfi");
constexpr uint32_t kLatency = zel::fourCC("ltcy");

// These are the tags whose data may arrive wrapped in the trailer-marked block.
bool isChunkTag(uint32_t tag) { return tag == kChunk || tag == kChunkAll || tag == kChunkCheck || tag == kMidiChunk; }

// Reads a length-prefixed field of the block without copying; false when the
// length runs past the block. A null field (length 0xFFFFFFFF) gives null.
bool readField(QDataStream& in, const QByteArray& block, const char** data, uint32_t* size)
{
    quint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok)
        return false;
    *data = nullptr;
    *size = 0;
    // QDataStream writes a null QByteArray as this length, so it marks a null field rather than an
    // oversized one.
    if (length == 0xFFFFFFFFu)
        return true;
    const qint64 at = in.device()->pos();
    // The length is checked against the bytes left after the current position, so a returned
    // pointer stays inside block. For example, with 10 bytes left, a length of 12 fails.
    if (qint64(length) > block.size() - at)
        return false;
    *data = block.constData() + at;
    *size = length;
    // Skipping moves the stream past the field, so the next read starts at the following field.
    return in.skipRawData(int(length)) == int(length);
}
} // namespace

// A fixed stream version keeps the byte layout of strings and arrays the same for the writer and
// the reader.
QDataStreamQt43::QDataStreamQt43(const QByteArray& bytes) : QDataStream(bytes) { setVersion(QDataStream::Qt_4_3); }

QDataStreamQt43::QDataStreamQt43(QByteArray* bytes, QIODevice::OpenMode mode) : QDataStream(bytes, mode)
{
    setVersion(QDataStream::Qt_4_3);
}

bool ShowAlertAction::trigger()
{
    Q_EMIT triggerStart();
    // The box has no parent and no buttons. Because it is non-modal and deleted on close, nothing
    // has to hold it after show.
    auto* box = new QMessageBox(QMessageBox::Warning, title, alertText, QMessageBox::NoButton, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // The box's top-left is placed 150 by 50 pixels up and left of the screen's centre. The
    // primary screen is used when the box has none.
    if (QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen())
        box->move(screen->geometry().center() - QPoint(150, 50));
    box->show();
    Q_EMIT triggerEnd();
    return true;
}

CTessalinePlugin::CTessalinePlugin(zel::CInterfaceComponent* hostContext)
    : zelPlugin::CPlugin(zel::kPluginInterfaceId),
      hostContext(hostContext),
      streamInfo(new qxStreamInfo),
      dspCell(new zelPlugin::IDSPInterface*(nullptr))
{
    // Stream info and the instance itself are registered at once. Assignments join under their own
    // id in setAssignments.
    addInterface(streamInfo, zel::kStreamInfoInterfaceId);
    addInterface(this, zel::kPluginInterfaceId);
}

CTessalinePlugin::~CTessalinePlugin()
{
    // Interfaces are cleared before the objects they point at are deleted.
    clearInterfaces();
    delete streamInfo;
    delete dspCell;
    delete assignments;
    // Actions that idle never ran are deleted here.
    for (Action* a : pendingActions)
        delete a;
    pendingActions.clear();
}

void CTessalinePlugin::release() { delete this; }

void CTessalinePlugin::setAssignments(InstanceAssignments* a)
{
    // A previous set of assignments is unregistered before it is deleted, so no interface entry
    // points at freed memory.
    if (assignments) {
        removeInterface(assignments);
        delete assignments;
    }
    assignments = a;
    if (a)
        addInterface(a, zel::kMidiInterfaceId);
}

void CTessalinePlugin::idle()
{
    if (auto* midi = dynamic_cast<zelPlugin::IMIDIInterface*>(dspSide))
        midi->idle();
    if (assignments)
        assignments->idle();
    if (auto* programs = dynamic_cast<zelPresetBrowser::ProgramChangeDefaultImpl*>(
            queryInterface(zel::kProgramChangeInterfaceId)))
        programs->applyPendingProgram();
    // Only the oldest action runs per call. It leaves the queue before trigger, so anything it
    // queues waits for a later call.
    if (!pendingActions.empty()) {
        Action* oldest = pendingActions.front();
        pendingActions.erase(pendingActions.begin());
        oldest->trigger();
        delete oldest;
    }
}

void CTessalinePlugin::editorIdle()
{
    if (editor)
        editor->idle();
}

bool CTessalinePlugin::isListedProperty(uint32_t tag)
{
    if (!dspSide)
        return false;
    // The DSP lists its property ids by index until it returns 0, so the scan ends at the first 0.
    for (int32_t n = 0;; ++n) {
        const uint32_t id = dspSide->getPropertyId(n);
        if (id == 0)
            return false;
        if (id == tag)
            return true;
    }
}

bool CTessalinePlugin::setChunk(int32_t tag, const void* data, int32_t size)
{
    const uint32_t t = uint32_t(tag);
    if (!dspSide)
        return false;
    if (t == kEditorLock)
        return dspSide->setProperty(t, data, uint32_t(size));
    if (isChunkTag(t)) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // A block counts as wrapped only if it is longer than 4 bytes and its last four bytes,
        // read big-endian, equal trailer. Anything else under these tags goes to the DSP raw.
        if (size <= 4 || !data
            || (uint32_t(bytes[size - 4]) << 24 | uint32_t(bytes[size - 3]) << 16 | uint32_t(bytes[size - 2]) << 8
                | uint32_t(bytes[size - 1]))
                != trailer)
            return dspSide->setProperty(t, data, uint32_t(size));
        // fromRawData wraps the host's bytes without copying them, so they are read in place
        // during applyChunk.
        return applyChunk(tag, QByteArray::fromRawData(static_cast<const char*>(data), size));
    }
    // The preset-loaded tag reaches the DSP with its data dropped.
    if (t == kPresetLoaded)
        return dspSide->setProperty(t, nullptr, 0);
    // Any other tag is accepted only if the DSP lists it. Unknown tags give false.
    if (isListedProperty(t))
        return dspSide->setProperty(t, data, uint32_t(size));
    return false;
}

bool CTessalinePlugin::applyChunk(int32_t tag, const QByteArray& block)
{
    QDataStreamQt43 in(block);
    qint32 version = 0;
    in >> version;
    const char* field;
    uint32_t fieldSize;
    // The string field written by getChunk is read only to step past it.
    if (in.status() != QDataStream::Ok || !readField(in, block, &field, &fieldSize))
        return false;
    // The reserved int is read and not used.
    qint32 unused = 0;
    in >> unused;
    if (in.status() != QDataStream::Ok)
        return false;

    // A version newer than kChunkVersion marks the settings incompatible. The GUI, if there is
    // one, is told the result either way.
    settingsIncompatible = version > kChunkVersion;
    if (auto* gui = dynamic_cast<CTessalineGUI*>(queryInterface(zel::kGUIInterfaceId)))
        gui->setSettingsCompatible(!settingsIncompatible);
    if (settingsIncompatible) {
        queueAction(new ShowAlertAction(
            QStringLiteral("incompatible settings"),
            QStringLiteral("The settings you are trying to load are incompatible with this version of the plug-in. "
                           "\n Please upgrade to the latest version!")));
        // An incompatible block still returns true, with nothing applied and the alert left for
        // the next idle.
        return true;
    }
    if (!readField(in, block, &field, &fieldSize))
        return false;
    // The payload field goes to the DSP. For every tag except kMidiChunk, its result is the
    // answer.
    const bool applied = dspSide->setProperty(uint32_t(tag), field, fieldSize);
    if (uint32_t(tag) != kMidiChunk)
        return applied;
    // Without MIDI assignments their part of a 'midi' chunk counts as accepted.
    if (!assignments || !*dspCell)
        return true;
    // When the records field is missing, the payload's result stands.
    if (!readField(in, block, &field, &fieldSize))
        return applied;
    // A null records field becomes an empty stream.
    QDataStreamQt43 records(QByteArray::fromRawData(field ? field : "", int(fieldSize)));
    qint32 count = 0;
    // No records were written for an instance without assignments.
    if (fieldSize > 0)
        records >> count;
    // count must be within 0..kMaxRecords before the assignments read it. With an empty field,
    // count stays 0.
    const bool read = records.status() == QDataStream::Ok && count >= 0
                      && count <= InstanceAssignments::kMaxRecords && assignments->read(records, count);
    // The chunk succeeds if either the payload or the records were applied.
    return applied || read;
}

std::unique_ptr<QByteArray> CTessalinePlugin::getChunk(int32_t tag)
{
    const uint32_t t = uint32_t(tag);
    if (!dspSide)
        return nullptr;
    // Only these two tags are written in the wrapped format. kChunkAll and kChunkCheck fall
    // through to the listed-property path.
    if (t == kChunk || t == kMidiChunk) {
        int32_t size = 0;
        const void* payload = dspSide->getProperty(t, &size);
        auto block = std::make_unique<QByteArray>();
        QDataStreamQt43 out(block.get(), QIODevice::WriteOnly);
        out << qint32(kChunkVersion) << QStringLiteral("Brevando") << qint32(reserved);
        // A missing or empty payload is still written as an empty byte array, so the reader finds
        // a field in that place.
        if (payload && size > 0)
            out << QByteArray(static_cast<const char*>(payload), size);
        else
            out << QByteArray();
        // Records are written only when both assignments and a DSP exist, matching the conditions
        // under which applyChunk reads them.
        if (t == kMidiChunk && assignments && *dspCell)
            out << assignments->write();
        // The trailer goes last, written big-endian by the stream, which is what setChunk looks
        // for.
        out << quint32(trailer);
        return block;
    }
    // Listed properties are returned raw. An empty one ends the search, leaving only the latency
    // check.
    for (int32_t n = 0;; ++n) {
        const uint32_t id = dspSide->getPropertyId(n);
        if (id == 0)
            break;
        if (id != t)
            continue;
        int32_t size = 0;
        const void* data = dspSide->getProperty(t, &size);
        if (size <= 0 || !data)
            break;
        return std::make_unique<QByteArray>(static_cast<const char*>(data), size);
    }
    // The latency tag is answered even when the DSP does not list it.
    if (t == kLatency) {
        int32_t size = 0;
        const void* data = dspSide->getProperty(t, &size);
        if (data && size > 0)
            return std::make_unique<QByteArray>(static_cast<const char*>(data), size);
    }
    return nullptr;
}
