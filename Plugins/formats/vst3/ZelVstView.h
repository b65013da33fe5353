#pragma once
#include "base/source/fobject.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <cstdint>

namespace zelPlugin {
class IRTASGUIInterface;
}

namespace zelVst {

class ZelVstController;

// The host's key modifier bits (VST 3 key events).
enum KeyModifier : Steinberg::int16 { kShiftKey = 1 << 0, kAlternateKey = 1 << 1, kCommandKey = 1 << 2, kControlKey = 1 << 3 };

// The editor view a host embeds: the plug-in's Qt editor inside the host's
// X11 window. On attach the instance's idle moves to the frame's run loop and
// Qt's X connection joins it, so input is handled as it arrives (the idle
// timer stays for the rest); removing undoes both.
// UI thread (the Qt GUI thread) only.
class ZelVstView : public Steinberg::Vst::EditorView {
public:
    ZelVstView(ZelVstController* controller, zelPlugin::IRTASGUIInterface* editor);
    ~ZelVstView() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canResize() SMTG_OVERRIDE { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect*) SMTG_OVERRIDE { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect*) SMTG_OVERRIDE
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) SMTG_OVERRIDE { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API onWheel(float) SMTG_OVERRIDE { return Steinberg::kResultFalse; }

    // The editor asked for a new size: the host's window follows (see the .cpp).
    void resizeHostWindow(int32_t width, int32_t height, int32_t oldWidth, int32_t oldHeight);
    uintptr_t hostWindow() const { return window; }

    // Qt key and modifiers of a VST 3 key code, character and modifier set.
    static int qtKey(Steinberg::char16 character, Steinberg::int16 keyCode);
    static int qtModifiers(Steinberg::int16 modifiers);

protected:
    void attachedToParent() SMTG_OVERRIDE;
    void removedFromParent() SMTG_OVERRIDE;

private:
    Steinberg::tresult sendKey(bool down, Steinberg::char16 key, Steinberg::int16 keyCode,
                               Steinberg::int16 modifiers);
    void joinRunLoop();
    void leaveRunLoop();
    ZelVstController* owner() const;

    // Runs Qt's pending events when the host sees input on the X connection.
    class XInput : public Steinberg::FObject, public Steinberg::Linux::IEventHandler {
    public:
        void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) SMTG_OVERRIDE;
        OBJ_METHODS(XInput, FObject)
        DEFINE_INTERFACES
            DEF_INTERFACE(Steinberg::Linux::IEventHandler)
        END_DEFINE_INTERFACES(FObject)
        REFCOUNT_METHODS(FObject)
    };

    zelPlugin::IRTASGUIInterface* editor; // borrowed from the plug-in object
    uintptr_t window = 0;
    Steinberg::Linux::IRunLoop* runLoop = nullptr; // referenced while joined
    Steinberg::IPtr<XInput> xInput;                 // registered with runLoop while set
};

} // namespace zelVst
