// Embedding needs a real X server: this executable starts its own Xvfb.
#include "QtGui.h"
#include "Eventually.h"
#include "qxApplication.h"

#include <gtest/gtest.h>

#include "PrivateXvfb.h"
#include "SharedApplication.h"
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace embedding_test {

namespace {

// Owns a private Xvfb and an xcb connection to it; display stays empty when either fails, and the
// test then skips.
class XServer {
public:
    XServer()
    {
        // An empty display means Xvfb did not start, so connection stays null and the destructor
        // skips it.
        if (xvfb.display().empty())
            return;
        display = xvfb.display();
        connection = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns a connection object even on failure, so the error is checked and the
        // display cleared.
        if (xcb_connection_has_error(connection))
            display.clear();
    }
    ~XServer()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    xcb_window_t createWindow(int width, int height)
    {
        // Uses the first screen's root window and visual.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t w = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Mapped and flushed so the server already has the window before the editor is reparented
        // into it.
        xcb_map_window(connection, w);
        xcb_flush(connection);
        return w;
    }

    xcb_window_t parentOf(xcb_window_t w)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> reply(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, w), nullptr), &free);
        // Returns 0 when the query fails, which never equals the host window.
        return reply ? reply->parent : 0;
    }

    struct Geometry {
        int x, y, width, height;
    };
    Geometry geometryOf(xcb_window_t w)
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> reply(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, w), nullptr), &free);
        // Returns all -1 when the query fails, so the geometry check below keeps waiting.
        if (!reply)
            return {-1, -1, -1, -1};
        return {reply->x, reply->y, reply->width, reply->height};
    }

    std::string display;
    xcb_connection_t* connection = nullptr;

private:
    // A screen of 1024 by 768 at 24 bits of depth.
    zel::test::PrivateXvfb xvfb{"1024x768x24"};
};

// Pumps Qt until the X server shows the condition (or a generous deadline passes).
bool settle(const std::function<bool()>& done)
{
    return tessalinetest::eventually(done, [] { QCoreApplication::processEvents(); });
}

TEST(EmbeddingTest, EditorBecomesAChildOfTheHostWindowAndLeavesIt)
{
    zeltest::NoApplicationScope noApplication; // the start-up's own, on the X server
    XServer server;
    if (server.display.empty())
        GTEST_SKIP() << "no Xvfb";
    // Both variables are set before startQtApplication so that Qt opens its xcb platform on this
    // private server.
    setenv("DISPLAY", server.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    startQtApplication();
    {
        const xcb_window_t host = server.createWindow(800, 600);
        zel::QtGui gui;
        gui.resize(300, 200);
        // Two rounds check that an editor closed once can be opened into the host again.
        for (int round = 0; round < 2; ++round) {
            // The host window id is passed as the parent handle, with the editor placed at 10,20
            // inside it.
            gui.open(reinterpret_cast<void*>(uintptr_t(host)), 10, 20);
            const auto own = xcb_window_t(gui.winId());
            EXPECT_TRUE(settle([&] { return server.parentOf(own) == host; })) << "round " << round;
            XServer::Geometry g{};
            // X reports the position relative to the parent, so 10,20 and the 300 by 200 from
            // resize must both show once the editor is embedded.
            EXPECT_TRUE(settle([&] {
                g = server.geometryOf(own);
                return g.x == 10 && g.y == 20 && g.width == 300 && g.height == 200;
            })) << g.x << "," << g.y << " " << g.width << "x" << g.height;
            EXPECT_TRUE(gui.isVisible());

            gui.close();
            // After close, the editor window must no longer be a child of the host.
            EXPECT_TRUE(settle([&] { return server.parentOf(own) != host; })) << "round " << round;
            EXPECT_FALSE(gui.isVisible());
        }
    }
    // Paired with startQtApplication above, and called only after the editor in the block is gone.
    releaseQtApplication();
}

} // namespace

} // namespace embedding_test
