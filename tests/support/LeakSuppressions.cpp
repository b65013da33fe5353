// What LeakSanitizer leaves out in every test program (sanitizer builds
// only read it): Qt's platform plugins keep their screens and X connection
// after the application goes, and fontconfig, xcb and Xlib keep a little of
// what they resolved; a widget application's first start keeps its colour
// map and a little state for the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5XcbQpa.so\nleak:libxcb\nleak:libX11\nleak:libfontconfig.so\n"
           "leak:QColormap::initialize\nleak:QApplicationPrivate::initialize\n";
}
