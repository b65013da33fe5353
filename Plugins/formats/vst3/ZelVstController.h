/*
 * Declares the VST 3 edit controller and the program list it fills. The controller holds a
 * non-owning pointer to its processor, set by bindTo and cleared by processorGone or terminate,
 * and its DSP, editor and plug-in lookups all pass through that pointer. Views created for the
 * editor are tracked in views, with currentView being the one that resize requests go to. The
 * MIDI-mapping table and the program-list state are built in initialize and updateProgramList and
 * then read by the host queries.
 */
#pragma once
#include "ZelVstInterfaces.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zelPlugin {
class IDSPInterface;
class IRTASGUIInterface;
}
class CTessalinePlugin;

namespace zelVst {

class ZelVstProcess;
class ZelVstView;

// The program list the controller fills from the plug-in's presets.
class ZelVstProgramList : public Steinberg::Vst::ProgramList {
public:
    using ProgramList::ProgramList;
    // Empties names and infos and zeroes the count, so refilling starts from an empty list.
    void clear()
    {
        programNames.clear();
        programInfos.clear();
        info.programCount = 0;
    }
};

// The VST 3 edit controller. It has no plug-in object of its own: it shows
// the host the DSP parameters of the processor it is bound to, 2080
// MIDI-mapping parameters and a program list. UI thread only.
class ZelVstController : public Steinberg::Vst::EditControllerEx1,
                         public Steinberg::Vst::IMidiMapping,
                         public IVstProgramChange,
                         public IVstPostInit,
                         public IVstGetProgramName,
                         public IZelVstHasEditor,
                         public IZelVstPairing {
public:
    ZelVstController();
    ~ZelVstController() override;
    static Steinberg::FUnknown* createInstance(void*);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    // The processor's component state is ignored here. The controller restores from its own stream
    // in setState.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream*) SMTG_OVERRIDE { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 index,
                                                   Steinberg::Vst::ParameterInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue value,
                                                        Steinberg::Vst::String128 string) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& value) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) SMTG_OVERRIDE;
    void editorAttached(Steinberg::Vst::EditorView* view) SMTG_OVERRIDE;
    void editorRemoved(Steinberg::Vst::EditorView* view) SMTG_OVERRIDE;
    // IConnectionPoint: the processor's pairing message.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // IMidiMapping
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) SMTG_OVERRIDE;
    // IVstProgramChange, IVstPostInit, IVstGetProgramName, IZelVstHasEditor, IZelVstPairing
    Steinberg::TBool PLUGIN_API setProgram(Steinberg::int32 index) SMTG_OVERRIDE;
    // Nothing runs after init, and the call reports success.
    Steinberg::TBool PLUGIN_API postInit() SMTG_OVERRIDE { return true; }
    using EditControllerEx1::getProgramName;
    Steinberg::TBool PLUGIN_API getProgramName(Steinberg::int32 index, char* text, Steinberg::uint32* length,
                                               Steinberg::TBool longNames, Steinberg::TBool pathFlag) SMTG_OVERRIDE;
    Steinberg::TBool PLUGIN_API hasEditor() SMTG_OVERRIDE;
    void PLUGIN_API pairWith(Steinberg::int64 key) SMTG_OVERRIDE;

    OBJ_METHODS(ZelVstController, EditControllerEx1)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Vst::IMidiMapping)
        DEF_INTERFACE(IVstProgramChange)
        DEF_INTERFACE(IVstPostInit)
        DEF_INTERFACE(IVstGetProgramName)
        DEF_INTERFACE(IZelVstHasEditor)
        DEF_INTERFACE(IZelVstPairing)
    END_DEFINE_INTERFACES(EditControllerEx1)
    REFCOUNT_METHODS(EditControllerEx1)

    // The processor side (UI thread).
    void bindTo(ZelVstProcess* processor);
    // Clears the binding only when the given processor is the bound one.
    void processorGone(ZelVstProcess* processor);
    ZelVstProcess* getProcessor() const { return processor; }
    bool programListsEnabled() const;
    void setFallbackProgramName(const char* text);
    // Refills the entries from the plug-in's presets. The list object itself is created only once.
    void updateProgramList();
    // The editor's new size reaches the host through the current view.
    void resizeCurrentView(int32_t width, int32_t height, int32_t oldWidth, int32_t oldHeight);
    ZelVstView* getCurrentView() const { return currentView; }

private:
    zelPlugin::IDSPInterface* dsp() const;
    zelPlugin::IRTASGUIInterface* editor() const;
    CTessalinePlugin* plugin() const;
    // DSP parameter IDs run from 0 to dspCount-1. Any ID at or above dspCount is a MIDI-mapping ID
    // or unknown.
    int32_t dspCount() const { return dspParameterCount; }
    float scaleFor(Steinberg::Vst::ParamID id) const;
    // setParamNormalized's work, value in 0..1.
    Steinberg::tresult applyNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);

    // Not owned. It is null until bound, and again after processorGone or terminate.
    ZelVstProcess* processor = nullptr;
    // The view that resizeCurrentView forwards to. It is null when none is attached or after any
    // of our views is removed.
    ZelVstView* currentView = nullptr;
    std::vector<ZelVstView*> views; // attached, in order
    // Guards initialize against a second call until terminate clears it.
    bool initialised = false;
    // Decided in initialize from the identity's Name value and passed to each DSP parameter.
    bool scaledRule = false;
    // Clamped to 0..kMidiMappingBase in initialize.
    int32_t dspParameterCount = 0;
    // The parameter ID for each channel and controller number, stored at channel *
    // kMidiMappingNumbers + number, with 16 * 130 entries.
    std::array<Steinberg::int32, 16 * 130> midiMapping{};
    ZelVstProgramList* programList = nullptr; // owned by the controller's list container
    // True while programList is the one-entry placeholder that setFallbackProgramName may rename.
    bool fallbackList = false;
};

} // namespace zelVst
