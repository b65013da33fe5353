/*
 * Connects the editor's keyboard widgets and wheels to the DSP. Each key or wheel move becomes
 * three MIDI bytes posted through postMidi, and each refresh lights the keys the master patch
 * reports as held. keyboards are kept as QPointers, so a widget destroyed first simply drops out
 * of keyboards(). shownKeys and shownChangeCount remember what was last drawn, so refreshHeldNotes
 * repaints only after the held-note change count moves.
 */
#include "TessalineKeyboardController.h"

#include "Q2MidiPart.h"
#include "Q2Patch.h"
#include "TessalineDSP.h"
#include "qxKeyboardDisplay.h"

#include <QWidget>

#include <algorithm>

namespace {
constexpr uint8_t kPitchCentre = 0x40;
} // namespace

CTessalineKeyboardController::CTessalineKeyboardController(zelPlugin::IDSPAsyncMidiInterface* target)
    : target(target)
{
}

CTessalineKeyboardController::~CTessalineKeyboardController() { removeAllKeyboards(); }

void CTessalineKeyboardController::setTarget(zelPlugin::IDSPAsyncMidiInterface* t)
{
    // Clearing the shown change count makes the next refresh compare against 0 instead of the old
    // target's count.
    if (!t || t == target)
        return;
    target = t;
    shownChangeCount = 0;
}

void CTessalineKeyboardController::addKeyboard(qxKeyboardDisplay* keyboard)
{
    // Compares against live keyboards only, so a destroyed entry never blocks adding a widget.
    const std::vector<qxKeyboardDisplay*> live = keyboards();
    if (!keyboard || std::find(live.begin(), live.end(), keyboard) != live.end())
        return;
    boards.push_back(keyboard);
    connect(keyboard, &qxKeyboardDisplay::noteOn, this, &CTessalineKeyboardController::noteOn);
    connect(keyboard, &qxKeyboardDisplay::noteOff, this, &CTessalineKeyboardController::noteOff);
}

void CTessalineKeyboardController::removeAllKeyboards()
{
    for (qxKeyboardDisplay* k : keyboards())
        disconnect(k, nullptr, this, nullptr);
    boards.clear();
}

std::vector<qxKeyboardDisplay*> CTessalineKeyboardController::keyboards() const
{
    std::vector<qxKeyboardDisplay*> live;
    for (const QPointer<qxKeyboardDisplay>& k : boards)
        if (k)
            live.push_back(k.data());
    return live;
}

void CTessalineKeyboardController::attach(QWidget* root)
{
    if (!root)
        return;
    for (qxKeyboardDisplay* k : root->findChildren<qxKeyboardDisplay*>())
        addKeyboard(k);
    // Every key is turned off and the shown list emptied, then the refresh lights what is really
    // held.
    shownChangeCount = 0;
    for (qxKeyboardDisplay* k : keyboards())
        for (int key = 0; key < 128; ++key)
            if (k->keyDown[key]) {
                k->keyDown[key] = false;
                k->update();
            }
    shownCount = 0;
    refreshHeldNotes();
    if (!pitchWheelName.isEmpty())
        if (QWidget* w = root->findChild<QWidget*>(pitchWheelName)) {
            connect(w, SIGNAL(valueChanged(double)), this, SLOT(movePitchWheel(double)));
            // Wheels that announce their release.
            if (w->metaObject()->indexOfSignal("mouseReleaseEvent(QMouseEvent*)") >= 0)
                connect(w, SIGNAL(mouseReleaseEvent(QMouseEvent*)), this, SLOT(releasePitchWheel(QMouseEvent*)));
        }
    if (!modWheelName.isEmpty())
        if (QWidget* w = root->findChild<QWidget*>(modWheelName))
            connect(w, SIGNAL(valueChanged(double)), this, SLOT(moveModWheel(double)));
}

void CTessalineKeyboardController::mark(int key, bool down)
{
    if (key < 0 || key > 127)
        return;
    // Only keyboards whose key state differs are changed and repainted.
    for (qxKeyboardDisplay* k : keyboards())
        if (k->keyDown[key] != down) {
            k->keyDown[key] = down;
            k->update();
        }
}

void CTessalineKeyboardController::refreshHeldNotes()
{
    auto* dsp = dynamic_cast<CTessalineDSP*>(target);
    if (keyboards().empty() || !dsp || !dsp->getMasterPatch())
        return;
    int8_t keys[128];
    int32_t count = 0;
    const int32_t changes = dsp->getMasterPatch()->getHeldNotes().copyTo(keys, &count);
    // An unchanged count means the same notes as last drawn, so nothing is repainted.
    if (changes == shownChangeCount)
        return;
    // New keys are lit first, then shown keys missing from the new set are turned off. For
    // example, shown {60, 64} and held {64, 67}: 67 lights, 64 is left as it is, and 60 goes off.
    for (int32_t i = 0; i < count; ++i)
        mark(keys[i], true);
    for (int32_t i = 0; i < shownCount; ++i)
        if (std::find(keys, keys + count, shownKeys[i]) == keys + count)
            mark(shownKeys[i], false);
    std::copy(keys, keys + count, shownKeys);
    shownCount = count;
    shownChangeCount = changes;
}

void CTessalineKeyboardController::post(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!target)
        return;
    // A fourth zero byte follows the three MIDI bytes.
    const uint8_t bytes[4] = {status, data1, data2, 0};
    target->postMidi(bytes);
}

void CTessalineKeyboardController::noteOn(int key, int velocity) { post(0x90, uint8_t(key), uint8_t(velocity)); }

// Note Off on channel 1, with release velocity 64.
void CTessalineKeyboardController::noteOff(int key) { post(0x80, uint8_t(key), 64); }

// Pitch bend with LSB 0 and the scaled MSB, truncated: 0.5 gives 63 and 1.0 gives 127.
void CTessalineKeyboardController::movePitchWheel(double position) { post(0xE0, 0, uint8_t(int(position * 127))); }

// 0x40 is the MIDI pitch-bend centre MSB.
void CTessalineKeyboardController::releasePitchWheel(QMouseEvent*) { post(0xE0, 0, kPitchCentre); }

// Control change 1, the modulation wheel, scaled the same way as the pitch wheel.
void CTessalineKeyboardController::moveModWheel(double position) { post(0xB0, 1, uint8_t(int(position * 127))); }
