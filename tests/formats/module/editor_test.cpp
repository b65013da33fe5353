// The piano's editor embedded by hosts, on a private Xvfb: through the VST 3
// view with a frame that has a run loop, and through the VST 2 entry with
// effEditOpen, effEditIdle and effEditClose.
#include "HostFixtures.h"
#include "Vst2Interface.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include "PrivateXvfb.h"
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vsttest;

// Process-wide state filled once by EditorProcess and read by every test: the private X server and
// its display name, and the test's own X connection for inspecting windows. It also holds the
// loaded library, its factory, the processor and controller class ids found in it, and the VST 2
// entry point.
struct Session {
    std::optional<zel::test::PrivateXvfb> xvfb;
    std::string display;
    xcb_connection_t* x = nullptr;
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    TUID processorId{};
    TUID controllerId{};
    vst2::PluginEntryProc entry = nullptr;
};

Session& session()
{
    // A function-local static, so the environment and the tests reach the same object without
    // depending on the order globals are built in.
    static Session s;
    return s;
}

// Xvfb on a display of its own, Qt on it, the content in temporary folders,
// then the plug-in file loaded once for the whole executable.
class EditorProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        Session& s = session();
        // Xvfb starts before anything reads DISPLAY, so the plug-in's Qt and the test's xcb
        // connection both land on the private server.
        s.xvfb.emplace();
        ASSERT_FALSE(s.xvfb->display().empty());
        s.display = s.xvfb->display();
        setenv("DISPLAY", s.display.c_str(), 1);
        // Removing QT_QPA_PLATFORM keeps an inherited platform choice from steering Qt away from
        // the display just set.
        unsetenv("QT_QPA_PLATFORM");
        s.x = xcb_connect(s.display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(s.x));

        ASSERT_TRUE(folders.isValid());
        setenv("XDG_CONFIG_HOME", qPrintable(folders.filePath("config")), 1);
        setenv("XDG_DATA_HOME", qPrintable(folders.filePath("data")), 1);
        setenv("ProgramFiles", qPrintable(folders.filePath("programs")), 1);
        const QString content = folders.filePath("programs/Brisvale/Brevando");
        ASSERT_TRUE(QDir().mkpath(content));
        // The content file is linked, not copied, into the temporary program folder that
        // ProgramFiles now points to.
        ASSERT_TRUE(QFile::link(QStringLiteral(BREVANDO_CONTENT_DIR "/Brevando.big"), content + "/Brevando.big"));

        // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps
        // the library's symbols out of the global namespace.
        s.handle = dlopen(BREVANDO_BUNDLE "/Contents/x86_64-linux/Brevando.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s.handle, nullptr) << dlerror();
        s.entry = reinterpret_cast<vst2::PluginEntryProc>(dlsym(s.handle, "VSTPluginMain"));
        ASSERT_NE(s.entry, nullptr);
        // The VST 2 entry loads the identity the factory's class records carry.
        vst2::AEffect* first = s.entry(&hostCallback);
        ASSERT_NE(first, nullptr);
        // The effect is closed at once; only its effect on the factory's class records is wanted.
        first->dispatcher(first, vst2::effClose, 0, 0, nullptr, 0.0f);
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(s.handle, "GetPluginFactory"));
        ASSERT_NE(getFactory, nullptr);
        s.factory = getFactory();
        // The class ids are picked by category, so their order in the factory does not matter; a
        // category met twice keeps the last id.
        for (int32 i = 0; i < s.factory->countClasses(); ++i) {
            PClassInfo info{};
            s.factory->getClassInfo(i, &info);
            if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
                std::memcpy(s.processorId, info.cid, sizeof(TUID));
            if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
                std::memcpy(s.controllerId, info.cid, sizeof(TUID));
        }
    }
    // Each step is guarded because SetUp may have stopped part way at a failed assertion. The
    // factory is released before its library is unloaded, and the X connection is closed before
    // the server stops.
    void TearDown() override
    {
        Session& s = session();
        if (s.factory)
            s.factory->release();
        if (s.handle)
            dlclose(s.handle);
        if (s.x)
            xcb_disconnect(s.x);
        s.xvfb.reset();
    }

    // The host side of the VST 2 entry, used both by the load at startup and by the VST 2 test.
    static vst2::VstIntPtr hostCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float);
    QTemporaryDir folders;
};

// What the VST 2 host callback answers and records: the product name it reports, and each
// size-window request as an index and value pair.
struct Vst2Host {
    std::string product = "Testhost";
    std::vector<std::pair<vst2::VstInt32, vst2::VstIntPtr>> sizes;
};
Vst2Host& vst2Host()
{
    static Vst2Host h;
    return h;
}

vst2::VstIntPtr EditorProcess::hostCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                            vst2::VstIntPtr value, void* ptr, float)
{
    // Only the version, product string and size-window requests are answered; every other opcode
    // gets 0.
    switch (opcode) {
    case vst2::audioMasterVersion:
        return vst2::kVstVersion;
    case vst2::audioMasterGetProductString:
        // The product name is written into the plug-in's buffer, bounded by kVstMaxProductStrLen
        // including the terminator.
        std::snprintf(static_cast<char*>(ptr), vst2::kVstMaxProductStrLen, "%s", vst2Host().product.c_str());
        return 1;
    case vst2::audioMasterSizeWindow:
        vst2Host().sizes.emplace_back(index, value);
        return 1;
    default:
        return 0;
    }
}

// Registration runs during static initialisation, before the test runner starts; the runner takes
// ownership of the environment and runs its SetUp before the first test.
const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new EditorProcess);
    return true;
}();

// A top-level window on the root of the first screen, mapped and flushed so it exists on the
// server before a plug-in is asked to embed into it.
xcb_window_t makeWindow(int width, int height)
{
    xcb_connection_t* c = session().x;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

// Sizes of the windows below w, depth first.
void descendants(xcb_window_t w, std::vector<std::pair<int, int>>& out)
{
    xcb_connection_t* c = session().x;
    // A failed query, such as for a window destroyed meanwhile, yields no reply and ends this
    // branch.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    // The child ids are copied out because they live inside the reply, which is freed before
    // recursing.
    std::vector<xcb_window_t> list(children, children + n);
    free(tree);
    for (xcb_window_t child : list) {
        // A child gone before its geometry is read is skipped, yet its subtree is still queried.
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr)) {
            out.emplace_back(g->width, g->height);
            free(g);
        }
        descendants(child, out);
    }
}

bool holdsEditor(xcb_window_t parent)
{
    // Whether any window below parent has the editor's size, 860 by 488, the size the view
    // reports.
    std::vector<std::pair<int, int>> sizes;
    descendants(parent, sizes);
    for (const auto& s : sizes)
        if (s.first == 860 && s.second == 488)
            return true;
    return false;
}

// Waits for the X tree to show what is wanted, running pump meanwhile, up
// to a generous deadline.
bool eventually(const std::function<bool()>& wanted, const std::function<void()>& pump)
{
    // The pump runs before the check on every round, so the plug-in acts even when the first check
    // would pass; the wait gives up after 30 seconds, checking every 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pump();
        if (wanted())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A host's frame with a run loop: records the view's timers and descriptors.
class Frame : public FObject, public IPlugFrame, public Linux::IRunLoop {
public:
    // The frame accepts every resize and records the requested size.
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override
    {
        resizes.emplace_back(r->getWidth(), r->getHeight());
        return kResultTrue;
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor) override
    {
        handlers.push_back(h);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override
    {
        std::erase(handlers, h);
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* t, Linux::TimerInterval) override
    {
        timers.push_back(t);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* t) override
    {
        std::erase(timers, t);
        return kResultTrue;
    }
    void pump()
    {
        // The timers are copied first because a timer may register or unregister while it runs;
        // only timers are pumped, never the event handlers.
        for (auto* t : std::vector(timers))
            t->onTimer();
    }
    // What the view registered on the frame's run loop; file descriptors are not kept, handlers
    // are only counted.
    std::vector<Linux::ITimerHandler*> timers;
    std::vector<Linux::IEventHandler*> handlers;
    std::vector<std::pair<int32, int32>> resizes;

    OBJ_METHODS(Frame, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IPlugFrame)
        DEF_INTERFACE(Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

template <class T>
IPtr<T> create(const TUID cid)
{
    T* object = nullptr;
    // EXPECT, not ASSERT, because this returns a value; on failure it hands back an empty pointer.
    EXPECT_EQ(session().factory->createInstance(cid, T::iid, reinterpret_cast<void**>(&object)), kResultOk);
    return owned(object);
}

TEST(Editor, TheVst3ViewEmbedsServesTheIdleFromTheFrameAndDetaches)
{
    IPtr<TestHost> context = owned(new TestHost(false));
    IPtr<IComponent> component = create<IComponent>(session().processorId);
    IPtr<IEditController> controller = create<IEditController>(session().controllerId);
    ASSERT_EQ(component->initialize(context), kResultOk);
    ASSERT_EQ(controller->initialize(context), kResultOk);
    FUnknownPtr<IConnectionPoint> a(component), b(controller);
    a->connect(b);
    b->connect(a);

    // Only the exact name "editor" yields a view, not another case or a suffix.
    EXPECT_EQ(controller->createView("Editor"), nullptr);
    EXPECT_EQ(controller->createView("editor2"), nullptr);
    IPtr<IPlugView> view = owned(controller->createView("editor"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultOk);
    EXPECT_EQ(r.getWidth(), 860);
    EXPECT_EQ(r.getHeight(), 488);

    const xcb_window_t window = makeWindow(860, 488);
    // Attaching with the wrong platform type is refused and embeds nothing.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(window)), kPlatformTypeHWND), kResultFalse);
    EXPECT_FALSE(holdsEditor(window));
    IPtr<Frame> frame = owned(new Frame);
    view->setFrame(frame);
    // Two rounds show the view can be attached again after removal: each attach moves the
    // instance's idle timer and Qt's X descriptor onto the frame, and each removal takes both back
    // off.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(window)), kPlatformTypeX11EmbedWindowID),
                  kResultOk);
        EXPECT_EQ(frame->timers.size(), 1u) << "the instance's idle moved to the frame";
        EXPECT_EQ(frame->handlers.size(), 1u) << "Qt's X connection joined the frame's run loop";
        EXPECT_TRUE(eventually([&] { return holdsEditor(window); }, [&] { frame->pump(); })) << round;
        ASSERT_EQ(view->removed(), kResultOk);
        EXPECT_TRUE(frame->timers.empty());
        EXPECT_TRUE(frame->handlers.empty());
        EXPECT_TRUE(eventually([&] { return !holdsEditor(window); }, [&] { frame->pump(); })) << round;
    }
    // Teardown mirrors setup: the frame is cleared and the view released before the pair
    // disconnects, and the controller is terminated before the component.
    view->setFrame(nullptr);
    view = nullptr;
    a->disconnect(b);
    b->disconnect(a);
    controller->terminate();
    component->terminate();
}

TEST(Editor, AVst2HostOpensIdlesAndClosesTheEditorInItsWindow)
{
    // Resetting the shared host state keeps records of earlier tests out of this one.
    vst2Host() = Vst2Host{};
    vst2::AEffect* e = session().entry(&EditorProcess::hostCallback);
    ASSERT_NE(e, nullptr);
    auto call = [e](vst2::VstInt32 op, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0, void* ptr = nullptr) {
        return e->dispatcher(e, op, index, value, ptr, 0.0f);
    };
    call(vst2::effOpen);
    ASSERT_NE(e->flags & vst2::effFlagsHasEditor, 0);
    vst2::ERect* rect = nullptr;
    // effEditGetRect stores a pointer to the plug-in's own rectangle into rect, whose width and
    // height must match the VST 3 view's.
    call(vst2::effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 860);
    EXPECT_EQ(rect->bottom - rect->top, 488);

    const xcb_window_t window = makeWindow(860, 488);
    // Three rounds check the editor opens in the same host window again after each close;
    // effEditIdle is the only pump here.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(call(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(window))), 1);
        EXPECT_TRUE(eventually([&] { return holdsEditor(window); }, [&] { call(vst2::effEditIdle); })) << round;
        call(vst2::effEditClose);
        EXPECT_TRUE(eventually([&] { return !holdsEditor(window); }, [&] { call(vst2::effEditIdle); })) << round;
    }
    call(vst2::effClose);
}

} // namespace
