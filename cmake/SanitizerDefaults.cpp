// Linked into every program of a sanitizer build. System libraries that the windowed programs
// load keep some allocations until the process ends (caches of D-Bus, fontconfig, the X client
// libraries, GL drivers, the web engine); LeakSanitizer would report them as leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libX11.so\n"
           "leak:libxcb\n"
           "leak:libEGL\n"
           "leak:libGLX\n"
           "leak:libGLdispatch\n"
           "leak:mesa\n"
           "leak:libgallium\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libQt6WebEngineCore.so\n";
}
