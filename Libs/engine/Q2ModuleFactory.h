#pragma once
#include <cstdint>
#include <vector>

class qxDSP;
class qxStreamInfo;

namespace Zel::Q2 {

struct PartSlot;
class Q2VoiceUser;

// The process-wide registry that maps a part type name to the function that
// builds the module and to the module's category. Registration and creation
// run on the UI thread only.
class Q2Factory {
public:
    // Builds a module under parent (the patch) with the parent's stream
    // information; the caller owns the result.
    using Creator = qxDSP* (*)(qxDSP* parent, qxStreamInfo* streamInfo);

    enum Category : int32_t {
        MidiRouter = 0,    // routes notes on to its child parts
        MidiProcessor = 1, // MIDI effects, arpeggiators, sequencers
        Instrument = 2,
        KeyedEffect = 3,   // audio modules that also take notes
        Effect = 4,        // audio effects and the plain part
    };

    // Whether a slot takes MIDI from its patch beyond what its category
    // gives: an Effect whose module follows played notes (chords) gets it.
    enum MidiInput : bool { ByCategory = false, WithMidiInput = true };

    struct ClassEntry {
        const char* name; // static text, never copied
        Creator creator;  // null: the entry never matches
        int32_t category;
        MidiInput midiInput = ByCategory;
    };

    // The registry in registration order, created empty on first use.
    static std::vector<ClassEntry>& getRegistry();
    // Appends an entry unless the name is already registered (the first
    // registration of a name wins).
    static void registerClass(const char* name, Creator creator, int32_t category);
    // Registers the built-in classes in their fixed order and sets registered.
    static bool registerAll();
    // Fills the slot's module, type name, category and MIDI-input flag from
    // the class registered under typeName. An unknown name, or one whose
    // module has no creator, leaves the slot as it was.
    static void create(PartSlot* slot, const char* typeName, qxDSP* parent, qxStreamInfo* streamInfo);

    // The registered entry of that exact name, or null.
    static const ClassEntry* find(const char* name);
    // True when create would build a module for the name.
    static bool canCreate(const char* name);
    // Supplies the creator of a built-in class whose module is built in
    // another library; the name and its place in the order stay those of
    // the built-in list. False for a name that is not built in, or one that
    // already has a creator. WithMidiInput gives the class's slots the
    // MIDI-input flag whatever their category (category and bypass stay).
    static bool provideCreator(const char* name, Creator creator, MidiInput midiInput = ByCategory);

    // The built-in class names in registration order and their categories.
    static int32_t getBuiltInCount();
    static const char* getBuiltInName(int32_t index);
    static int32_t getBuiltInCategory(int32_t index);

    // Whether a module of this category takes MIDI from its patch.
    static bool receivesMidi(int32_t category) { return category >= MidiRouter && category <= KeyedEffect; }
    // The MIDI-input flag create gives a slot of this class.
    static bool receivesMidi(const ClassEntry& entry) { return entry.midiInput || receivesMidi(entry.category); }

    // Common creator step of voice users: binds the user to the patch that
    // parent answers for 'Q2pp' and to that patch's voice manager, with no
    // voices. False when the parent answers no patch.
    static bool attachVoiceUser(Q2VoiceUser* user, qxDSP* parent);

    static inline bool registered = false;
};

} // namespace Zel::Q2
