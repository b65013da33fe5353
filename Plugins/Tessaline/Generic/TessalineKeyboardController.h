#pragma once
#include "zelPluginInterfaces.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

class QMouseEvent;
class QWidget;
class qxKeyboardDisplay;

// Turns the editor's keyboards and wheels into MIDI posted to the DSP's
// queue for other threads (channel 1), and lights the keys the DSP's master
// patch holds. GUI thread; posting is the only hand-over to the audio thread.
class CTessalineKeyboardController : public QObject {
    Q_OBJECT
public:
    explicit CTessalineKeyboardController(zelPlugin::IDSPAsyncMidiInterface* target = nullptr);
    ~CTessalineKeyboardController() override;

    // Null or the same target is ignored; a new one redraws at the next refresh.
    virtual void setTarget(zelPlugin::IDSPAsyncMidiInterface* target);
    virtual void resetDisplay() { shownChangeCount = 0; }
    // Connects a keyboard not added yet.
    virtual void addKeyboard(qxKeyboardDisplay* keyboard);
    virtual void removeAllKeyboards();
    // Every keyboard below root, the wheels by their object names, and the held notes.
    virtual void attach(QWidget* root);
    virtual void detach() { removeAllKeyboards(); }
    // Lights the held keys when the master patch's held notes changed.
    virtual void refreshHeldNotes();
    virtual void setPitchWheelName(const QString& name) { pitchWheelName = name; }
    virtual void setModWheelName(const QString& name) { modWheelName = name; }

    // The keyboards added that still exist.
    std::vector<qxKeyboardDisplay*> keyboards() const;

public Q_SLOTS:
    void noteOn(int key, int velocity);
    void noteOff(int key);
    void movePitchWheel(double position);
    // Back to the centre.
    void releasePitchWheel(QMouseEvent* event);
    void moveModWheel(double position);

private:
    void post(uint8_t status, uint8_t data1, uint8_t data2);
    void mark(int key, bool down);

    // A keyboard may go before the controller.
    std::vector<QPointer<qxKeyboardDisplay>> boards;
    zelPlugin::IDSPAsyncMidiInterface* target;
    int32_t shownCount = 0;
    int8_t shownKeys[128] = {};
    int32_t shownChangeCount = 0;
    QString pitchWheelName;
    QString modWheelName;
};
