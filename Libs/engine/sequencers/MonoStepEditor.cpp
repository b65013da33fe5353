// The mono step sequencer's editor protocol: edit commands from the
// editor's pixels, popup and lane menus, the target menu and the display
// lists. Editor thread; edits reach the audio thread through publish().

#include "MonoStepSequencer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Zel::Q2 {

namespace MS = MonoStepParameters;
namespace MT = MonoStepTables;

namespace {

// Turns mouse presses, drags and menu picks from the editor into edits of the playing pattern, and
// turns that pattern into flat lists of skin rectangles for the editor to draw. press() hit-tests
// a click against the four visible lane rows and records what it hit in hoverRow, hoverTarget,
// pressY and stepPressed. The later Release, DragValue, DragMarker and MenuChoice commands in
// editCommand() act on that recorded target, so a press must come first. Each change ends with
// publish() and rebuildDisplay(), while the playhead list is rebuilt on each poll.
constexpr int32_t kRowHeight = 53;
// Width of a step column: 16 columns of 26 pixels make up the 416-pixel step area that press()
// accepts.
constexpr int32_t kColumn = 26;

const char* const kRateNames[MT::kRates] = {"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"};
const char* const kGateNames[MT::kGates] = {"1/64", "1/64P", "1/64T", "1/32", "1/32P", "1/32T", "1/16",
                                            "1/16P", "1/16T", "1/8",  "1/8P",  "1/8T",  "1/4",  "1/4P",
                                            "1/4T", "1/2",  "1/2P", "1/2T", "4/4",  "5/4",  "6/4",
                                            "7/4",  "8/4",  "12/4", "16/4"};
// Indexed by step chord: entry 0 plays a single note, and entry n from 1 on plays MT::chordRows
// row n - 1 in playStep.
const char* const kChordNames[MT::kChords] = {
    "-",       "Major",      "minor",      "Major 7",   "minor 7",   "Major 6",   "minor 6",
    "Major Maj7", "minor Maj7", "Aug",     "Aug 7",     "Major b5",  "minor 7b5", "Major 7b5",
    "dim",     "dim 7",      "sus4",       "7sus4",     "sus2",      "Major 9",   "minor 9",
    "Major add9", "minor add9", "Major 6/9", "minor 6/9", "Major maj9", "Major 7b9"};
// Pixel advance after each value digit 0..9 in rebuildDisplay, so automation numbers are spaced
// proportionally.
const int32_t kFigureWidths[10] = {4, 4, 5, 5, 5, 4, 5, 4, 4, 4};

inline int32_t editorClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Clears the slot first so the name is NUL-padded; snprintf cuts names longer than the slot.
void putName(MenuBuffer& menu, int32_t i, const char* name)
{
    std::memset(menu.names[i], 0, sizeof menu.names[i]);
    std::snprintf(menu.names[i], sizeof menu.names[i], "%s", name);
}

// Skin layout: each piece kind has a row of the skin; the alternate
// (shaded) columns sit 200 pixels to the right.
enum Piece : int32_t {
    StartMarker, EndMarker, Strip, NoteSymbol, AutomationSymbol, RateLabel, LaneWindow, EmptyNoteCell,
    GateLabel, VelocityBar, Sign, Figure, ChordLabel, EmptyAutomationCell, AutomationCell, ValueBar, ValueFigure,
    Minus, NoteHighlight, AutomationHighlight,
};

// Builds one display element. kind selects a 60-pixel-high skin row, index steps across it in
// units of width, and shaded adds 200; x and y place it in the editor. Example: Figure (11) with
// digit 7, width 6 and height 5 gives left 42, top 660, right 48, bottom 665.
DisplayElement piece(int32_t kind, int32_t index, int32_t width, int32_t height, int32_t x, int32_t y, bool shaded = false)
{
    const int32_t left = index * width + (shaded ? 200 : 0);
    const int32_t top = kind * 60;
    return {left, top, left + width, top + height, x, y};
}

} // namespace

// First visible step: the ViewStep choice 0..3 selects a page of 16, giving 0, 16, 32 or 48.
int32_t MonoStepSequencer::viewStep()
{
    return 16 * table[MS::ViewStep].type->getIndex(getParameter(MS::ViewStep));
}

// Lane shown in the top row, taken from the integer ViewLane parameter 0..4.
int32_t MonoStepSequencer::viewLane()
{
    return table[MS::ViewLane].type->getIndex(getParameter(MS::ViewLane));
}

// Lane shown in a visible row: row is clamped to 0..3 and offset by viewLane(). Edits always go to
// the playing pattern, clamped to a valid index.
MonoLane& MonoStepSequencer::editLane(int32_t row)
{
    const int32_t pattern = editorClampInt(playingPattern, 0, kPatterns - 1);
    return edit.patterns[pattern].lanes[editorClampInt(viewLane() + editorClampInt(row, 0, 3), 0, kLanes - 1)];
}

// Refills the single popup buffer for one menu kind and marks it open, so getProperty("menu")
// returns it. Kind 0 lists gates, 1 pitch offsets, 2 chords and any other kind rates; MenuChoice
// later gets the kind back as x and the chosen row as y.
void MonoStepSequencer::openMenu(int32_t kind, int32_t selected)
{
    std::memset(&popup, 0, sizeof popup);
    int32_t n = 0;
    switch (kind) {
    case 0:
        for (const char* name : kGateNames)
            putName(popup, n++, name);
        break;
    case 1:
        // 49 rows from +24 down to -24, so row = 24 - offset: offset +3 is row 21 and offset -24
        // is row 48, which MenuChoice undoes with 24 - y.
        for (int32_t v = 24; v >= -24; --v) {
            char text[8];
            std::snprintf(text, sizeof text, v > 0 ? "+%d" : "%d", int(v));
            putName(popup, n++, text);
        }
        break;
    case 2:
        for (const char* name : kChordNames)
            putName(popup, n++, name);
        break;
    default:
        for (const char* name : kRateNames)
            putName(popup, n++, name);
        break;
    }
    popup.selected = selected;
    popup.kind = kind;
    menuOpen = true;
}

// Builds a fixed-size target menu and registers it through setProperty(61), so fillLaneMenu reads
// it like a block from the host. Layout: module count at byte 0, 32-byte module names from byte 4,
// parameter counts at 4100 + 4m, parameter names at 4612 + 4096m + 32p. Only the pointer is kept,
// so ownTargetMenu must stay alive and unresized while registered.
void MonoStepSequencer::buildTargetMenu()
{
    ownTargetMenu.assign(size_t(kTargetMenuSize), 0);
    uint8_t* block = ownTargetMenu.data();
    struct Module {
        const char* name;
        const char* prefix;
        int32_t count;
    };
    const Module modules[3] = {{"Electric Piano", "Param", 5}, {"Bass Synth", "Prm", 3}, {"Drum Module", "P", 4}};
    const int32_t count = 3;
    std::memcpy(block, &count, 4);
    for (int32_t m = 0; m < count; ++m) {
        std::snprintf(reinterpret_cast<char*>(block + 4 + 32 * m), 32, "%s", modules[m].name);
        std::memcpy(block + 4100 + 4 * m, &modules[m].count, 4);
        for (int32_t p = 0; p < modules[m].count; ++p)
            std::snprintf(reinterpret_cast<char*>(block + 4612 + 4096 * m + 32 * p), 32, "%s %d", modules[m].prefix,
                          int(p + 1));
    }
    setProperty(61, block, uint32_t(kTargetMenuSize));
}

// Fills lane l's menu for target A (the module list) or target B. For B, a note lane lists octaves
// C0..C5, matching the 0..5 octave clamp in playStep. An automation lane lists the parameters of
// the module chosen as target A, and stays empty when that choice is out of range.
void MonoStepSequencer::fillLaneMenu(MenuBuffer& menu, int32_t l, bool a)
{
    std::memset(&menu, 0, sizeof menu);
    const int32_t pattern = editorClampInt(playingPattern, 0, kPatterns - 1);
    const int32_t targetA = edit.laneTargets[2 * l];
    const int32_t targetB = edit.laneTargets[2 * l + 1];
    const auto* block = static_cast<const uint8_t*>(targetMenu);
    auto name = [&](int32_t offset) {
        char text[33] = {};
        std::memcpy(text, block + offset, 32);
        return std::string(text);
    };
    int32_t modules = 0;
    if (block)
        std::memcpy(&modules, block, 4);
    // Without a registered block the count stays 0 and both lists come out empty. The clamp to 127
    // keeps module-name reads below the counts at byte 4100.
    modules = editorClampInt(modules, 0, 127);
    if (a) {
        for (int32_t m = 0; m < modules; ++m)
            putName(menu, m, name(4 + 32 * m).c_str());
        menu.selected = targetA;
        return;
    }
    if (edit.patterns[pattern].lanes[l].type == 0) {
        for (int32_t o = 0; o <= 5; ++o) {
            char text[8];
            std::snprintf(text, sizeof text, "C%d", int(o));
            putName(menu, o, text);
        }
    } else if (targetA >= 0 && targetA < modules) {
        int32_t params = 0;
        std::memcpy(&params, block + 4100 + 4 * targetA, 4);
        params = editorClampInt(params, 0, 127);
        for (int32_t p = 0; p < params; ++p)
            putName(menu, p, name(4612 + 4096 * targetA + 32 * p).c_str());
    }
    menu.selected = targetB;
}

// Hit-tests a press and records its target: hoverRow is the 53-pixel row, and hoverTarget is a
// step index, -1 or -2 for the start or end marker, or -3 for nothing. Menus and the lane scroller
// act at once. Step toggles and value drags wait for the Release and DragValue commands.
void MonoStepSequencer::press(int32_t x, int32_t y)
{
    menuOpen = false;
    hoverTarget = -3;
    stepPressed = false;
    pressY = y;
    hoverRow = editorClampInt(y / kRowHeight, 0, 3);
    const int32_t h = kRowHeight * hoverRow;
    const int32_t dy = y - h;
    const int32_t vs = viewStep();
    MonoLane& ln = editLane(hoverRow);
    // Lane scroller column, where lanes are 26.5 pixels tall as LaneWindow draws them. A click
    // outside the four-lane window scrolls only as far as needed: with lanes 0..3 shown, clicking
    // lane 6 makes lane 3 the first.
    if (x >= 423 && x <= 449) {
        const int32_t clicked = editorClampInt(int32_t(double(y) / 26.5), 0, kLanes - 1);
        int32_t first = viewLane();
        if (clicked < first)
            first = clicked;
        else if (clicked > first + 3)
            first = clicked - 3;
        // ViewLane is an integer 0..4 spread over 0..1, so lane index times 0.25 selects it.
        setParameter(MS::ViewLane, float(first) * 0.25f);
        rebuildDisplay();
        return;
    }
    // Rate column: the upper part opens the rate menu and the lower part toggles ping-pong.
    if (x >= 455 && x <= 467) {
        if (dy >= 1 && dy <= 17) {
            openMenu(3, ln.rate);
        } else if (dy >= 19 && dy <= 26) {
            ln.pingPong = ln.pingPong ? 0 : 1;
            publish();
            rebuildDisplay();
        }
        return;
    }
    // Marker band: the start hit zone reaches 2 pixels left and 6 right of its column edge, the
    // end zone 6 left and 1 right. dragMarker only acts after one of these was hit.
    if (dy >= 3 && dy <= 10) {
        const int32_t startX = (ln.start - vs) * kColumn;
        const int32_t endX = (ln.end - vs) * kColumn;
        if (x >= startX - 2 && x <= startX + 6) {
            hoverTarget = -1;
            return;
        }
        if (x >= endX - 6 && x <= endX + 1) {
            hoverTarget = -2;
            return;
        }
    }
    // Only the 16 step columns remain; a click right of them changes nothing.
    if (x < 0 || x >= 16 * kColumn)
        return;
    const int32_t step = vs + x / kColumn;
    const MonoStep& s = ln.steps[step];
    // Automation lanes: a press anywhere below the top 7 pixels starts a value drag from the
    // step's current value.
    if (ln.type == 1) {
        if (dy > 7) {
            hoverTarget = step;
            pressValue = s.value;
            stepPressed = true;
        }
        return;
    }
    // Note-lane bands line up with rebuildDisplay's offsets: gate at y0+6, velocity at +21, pitch
    // at +36, chord at +43.
    if (dy >= 6 && dy <= 17) {
        hoverTarget = step;
        openMenu(0, s.gate);
    } else if (dy >= 21 && dy <= 34) {
        hoverTarget = step;
        pressVelocity = s.velocity;
        stepPressed = true;
    } else if (dy >= 36 && dy <= 40) {
        hoverTarget = step;
        openMenu(1, 24 - s.pitchOffset);
    } else if (dy >= 43 && dy <= 49) {
        hoverTarget = step;
        openMenu(2, s.chord);
    }
}

// Moves the marker that press() picked. It is blocked while the scroll hold from a previous page
// flip counts down, so one drag does not race through several pages.
void MonoStepSequencer::dragMarker(int32_t x)
{
    if (getScrollHold() >= 1 || (hoverTarget != -1 && hoverTarget != -2))
        return;
    MonoLane& ln = editLane(hoverRow);
    const int32_t vs = viewStep();
    // Adding half a column rounds x to the nearest column edge: x 100 on page 0 gives 113 / 26 =
    // step 4.
    const int32_t n = (x + 13) / kColumn + vs;
    int32_t s;
    if (hoverTarget == -2) {
        // End stays at least one past start and within 1..64, and start stays below end, so every
        // loop keeps at least one step.
        ln.end = editorClampInt(n > ln.start + 1 ? n : ln.start + 1, 1, 64);
        s = ln.end - 1;
    } else {
        ln.start = editorClampInt(n, 0, ln.end - 1);
        s = ln.start;
    }
    // When the moved marker's step leaves the page, the view flips to the page that holds it; the
    // four ViewStep choices sit at thirds of 0..1. The hold is half a second of samples, counted
    // down in process().
    if (s < vs || s > vs + 15) {
        setParameter(MS::ViewStep, float(s / 16) * 0.33333334f);
        setScrollHold(int32_t(sampleRateShown.load() * 0.5f));
    }
    publish();
    rebuildDisplay();
}

// Applies one editor command. For Press, DragMarker and DragValue, x and y are pixels; for
// MenuChoice, x is the menu kind and y the row. Lane commands act on the lane under the last press
// row. Commands that change data fall through to publish() and rebuildDisplay(); copy, press and
// marker drags return early.
void MonoStepSequencer::editCommand(int32_t command, int32_t x, int32_t y)
{
    const int32_t pattern = editorClampInt(playingPattern, 0, kPatterns - 1);
    MonoPattern& current = edit.patterns[pattern];
    const int32_t row = editorClampInt(pressY / kRowHeight, 0, 3);
    const int32_t laneIndex = editorClampInt(viewLane() + row, 0, kLanes - 1);
    switch (command) {
    case Release: {
        setScrollHold(0);
        // Only a press on a step sets stepPressed; marker and menu presses leave it false, so
        // releasing them toggles nothing.
        if (!stepPressed || hoverTarget < 0)
            return;
        stepPressed = false;
        MonoLane& ln = editLane(hoverRow);
        ln.steps[editorClampInt(hoverTarget, 0, 63)].flags ^= 1;
        // A lane is enabled exactly when at least one step is on, so switching off its last step
        // disables it.
        ln.enabled = 0;
        for (const MonoStep& s : ln.steps)
            if (s.flags & 1)
                ln.enabled = 1;
        break;
    }
    case DragMarker:
        dragMarker(x);
        return;
    case DragValue: {
        if (!stepPressed || hoverTarget < 0)
            return;
        MonoLane& ln = editLane(hoverRow);
        MonoStep& s = ln.steps[editorClampInt(hoverTarget, 0, 63)];
        // Drags only change steps that are on, in an enabled lane.
        if (!(s.flags & 1) || !ln.enabled)
            return;
        if (ln.type == 0) {
            // Note lanes drag only after a press in the upper 38 pixels, the velocity band.
            // Dragging 20 pixels up adds 10 velocity, clamped to 1..127.
            if (pressY - kRowHeight * hoverRow > 38)
                return;
            s.velocity = editorClampInt(pressVelocity - (y - pressY) / 2, 1, 127);
        } else {
            // 0.02 per pixel: dragging 50 pixels up raises the value by 1.0, clamped to -1..1.
            const float v = pressValue - float(y - pressY) * 0.02f;
            s.value = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
        }
        break;
    }
    case Press:
        press(x, y);
        return;
    case ClearLane:
        for (MonoStep& s : current.lanes[laneIndex].steps)
            s = MT::defaultLane(laneIndex).steps[0];
        break;
    case CopyLane:
        laneClipboard = current.lanes[laneIndex];
        return;
    case PasteLane:
        current.lanes[laneIndex] = laneClipboard;
        MT::sanitize(current);
        break;
    case RestoreLane:
        // Restore copies the lane from savedPatterns, which setProperty or the constructor last
        // filled for this pattern.
        current.lanes[laneIndex] = savedPatterns[pattern].lanes[laneIndex];
        break;
    case ClearPattern:
        for (MonoLane& ln : current.lanes) {
            ln.enabled = 0;
            for (MonoStep& s : ln.steps)
                s = MT::defaultLane(0).steps[0];
        }
        break;
    case CopyPattern:
        patternClipboard = current;
        return;
    case PastePattern:
        current = patternClipboard;
        MT::sanitize(current);
        break;
    case RestorePattern:
        current = savedPatterns[pattern];
        break;
    case MenuChoice: {
        MonoLane& ln = editLane(hoverRow);
        const bool onStep = hoverTarget >= 0 && hoverTarget < 64;
        // Rows out of range, or step menus with no step target, change nothing and skip publish().
        if (x == 0 && onStep && y >= 0 && y < MT::kGates)
            ln.steps[hoverTarget].gate = y;
        else if (x == 1 && onStep && y >= 0 && y <= 48)
            ln.steps[hoverTarget].pitchOffset = 24 - y;
        else if (x == 2 && onStep && y >= 0 && y < MT::kChords)
            ln.steps[hoverTarget].chord = y;
        else if (x == 3 && y >= 0 && y < MT::kRates)
            ln.rate = y;
        else
            return;
        break;
    }
    default:
        return;
    }
    publish();
    rebuildDisplay();
}

// Writes the skin rectangles for the four visible rows into displayList, capped at kMaxDisplay,
// then a -1 end entry. It also bumps redrawCounter so a poll of "redr" shows that the list
// changed. Rows start at y 17, 53 pixels apart, and columns start at x 5.
void MonoStepSequencer::rebuildDisplay()
{
    const int32_t pattern = editorClampInt(playingPattern, 0, kPatterns - 1);
    const int32_t vs = viewStep();
    const int32_t vl = viewLane();
    int32_t n = 0;
    auto add = [&](const DisplayElement& e) {
        if (n < kMaxDisplay)
            displayList[n++] = e;
    };
    for (int32_t r = 0; r < 4; ++r) {
        const int32_t l = vl + r;
        if (l >= kLanes)
            break;
        const MonoLane& ln = edit.patterns[pattern].lanes[l];
        const int32_t y0 = 17 + kRowHeight * r;
        // Markers and the loop strip show only for an enabled lane whose loop overlaps the visible
        // page, and each marker only when its edge falls on this page.
        if (ln.enabled && ln.start < vs + 16 && ln.end > vs) {
            if (ln.start >= vs)
                add(piece(StartMarker, 0, 8, 8, 5 + (ln.start - vs) * kColumn - 2, y0 + 3));
            if (ln.end <= vs + 16)
                add(piece(EndMarker, 0, 8, 8, 5 + (ln.end - vs) * kColumn - 6, y0 + 3));
            for (int32_t s = ln.start > vs ? ln.start : vs; s < ln.end && s < vs + 16; ++s)
                add(piece(Strip, 0, kColumn, 3, 5 + (s - vs) * kColumn, y0));
        }
        add(piece(ln.type == 0 ? NoteSymbol : AutomationSymbol, 0, 12, 12, 422, y0));
        add(piece(RateLabel, ln.rate, 24, 10, 422, y0 + 14));
        add(piece(LaneWindow, r, 26, 27, 423, int32_t(26.5 * double(vl + r))));
        for (int32_t c = 0; c < 16; ++c) {
            const MonoStep& s = ln.steps[vs + c];
            const int32_t x0 = 5 + kColumn * c;
            // Alternate groups of four columns use the shaded skin columns.
            const bool shaded = (c / 4) % 2 == 1;
            const bool on = (s.flags & 1) && ln.enabled;
            if (ln.type == 0) {
                if (!on) {
                    add(piece(EmptyNoteCell, 0, kColumn, 50, x0, y0, shaded));
                    continue;
                }
                add(piece(GateLabel, s.gate, kColumn, 12, x0, y0 + 6, shaded));
                // Velocity 1..127 maps to bar frames 1..19; velocity 100 gives frame 15.
                add(piece(VelocityBar, (s.velocity + 6) / 7, kColumn, 14, x0, y0 + 21, shaded));
                const int32_t offset = s.pitchOffset < 0 ? -s.pitchOffset : s.pitchOffset;
                // Sign frame 0 is plus, 1 minus and 2 zero, followed by two digits of the
                // magnitude: -7 shows a minus, 0, 7.
                add(piece(Sign, s.pitchOffset < 0 ? 1 : (s.pitchOffset > 0 ? 0 : 2), 6, 5, x0, y0 + 36, shaded));
                add(piece(Figure, offset / 10, 6, 5, x0 + 6, y0 + 36, shaded));
                add(piece(Figure, offset % 10, 6, 5, x0 + 12, y0 + 36, shaded));
                add(piece(ChordLabel, s.chord, kColumn, 7, x0, y0 + 43, shaded));
            } else {
                if (!on) {
                    add(piece(EmptyAutomationCell, 0, kColumn, 50, x0, y0, shaded));
                    continue;
                }
                add(piece(AutomationCell, 0, kColumn, 50, x0, y0, shaded));
                // The bar grows from the row middle at 12 pixels per unit: 0.5 draws 6 pixels
                // above it and -0.5 draws 6 below.
                const int32_t bar = int32_t(s.value * 12.0f);
                const int32_t middle = y0 + 25;
                add(piece(ValueBar, 0, 4, bar < 0 ? -bar : bar, x0 + 11, bar < 0 ? middle : middle - bar, shaded));
                // Shown as a percentage: -0.5 draws a minus and then "50", with each digit
                // advanced by its own width.
                int32_t value = int32_t(std::lround(double(s.value) * 100.0));
                int32_t fx = x0 + 2;
                if (value < 0) {
                    add(piece(Minus, 0, 6, 7, fx, y0 + 40, shaded));
                    fx += 4;
                    value = -value;
                }
                char digits[16];
                std::snprintf(digits, sizeof digits, "%d", int(editorClampInt(value, 0, 999)));
                for (const char* d = digits; *d; ++d) {
                    add(piece(ValueFigure, *d - '0', 6, 7, fx, y0 + 40, shaded));
                    fx += kFigureWidths[*d - '0'];
                }
            }
        }
    }
    displayList[n] = {-1, 0, 0, 0, 0, 0};
    ++redrawCounter;
}

// Runs on each "ele2" poll. While running, it highlights each visible lane's current step if the
// lane is enabled, active and on this page. If no visible lane's step moved since the last poll,
// the first entry is -2 so the editor can keep its drawing; otherwise the list ends with -1.
void MonoStepSequencer::buildPlayhead()
{
    int32_t n = 0;
    bool changed = false;
    if (runningShown) {
        const int32_t pattern = editorClampInt(playingPattern, 0, kPatterns - 1);
        const int32_t vs = viewStep();
        const int32_t vl = viewLane();
        for (int32_t r = 0; r < 4 && vl + r < kLanes; ++r) {
            const int32_t l = vl + r;
            const MonoLane& ln = edit.patterns[pattern].lanes[l];
            const int32_t step = laneSteps[l];
            if (step != shownSteps[l])
                changed = true;
            shownSteps[l] = step;
            if (!ln.enabled || !laneActive[l] || step < vs || step >= vs + 16)
                continue;
            playheadList[n++] = piece(ln.type == 0 ? NoteHighlight : AutomationHighlight, 0, kColumn, 50,
                                      5 + kColumn * (step - vs), 17 + kRowHeight * r);
        }
        if (!changed) {
            playheadList[0] = {-2, 0, 0, 0, 0, 0};
            return;
        }
    } else {
        // When stopped, the shown steps are forgotten so the first poll after a start reports a
        // change.
        for (int32_t& s : shownSteps)
            s = -1;
    }
    playheadList[n] = {-1, 0, 0, 0, 0, 0};
}

} // namespace Zel::Q2
