// What LeakSanitizer leaves out in every test program (sanitizer builds
// only read it): Qt's platform plugins keep their screens and X connection
// after the application goes, and fontconfig, xcb and Xlib keep a little of
// what they resolved.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5XcbQpa.so\nleak:libxcb\nleak:libX11\nleak:libfontconfig.so\n";
}
