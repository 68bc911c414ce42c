// Linked into every program of a sanitizer build. System libraries that the windowed programs
// load keep some allocations until the process ends (caches of D-Bus, fontconfig, the X client
// libraries, GL drivers, the web engine); LeakSanitizer would report them as leaks of ours.
//
// SANE's test backend now and then cancels its reader thread between the thread's allocation of
// its buffer and the free. SANE unloads the backend at sane_exit, after which LeakSanitizer cannot
// name it; the backend is kept loaded for the life of the process so that it can.
#include <dlfcn.h>

#include <initializer_list>

namespace {
[[maybe_unused]] void* const keptSaneTestBackend = [] {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1",
                             "/usr/lib/aarch64-linux-gnu/sane/libsane-test.so.1",
                             "/usr/lib/sane/libsane-test.so.1", "/usr/lib64/sane/libsane-test.so.1"})
        if (void* handle = dlopen(path, RTLD_LAZY | RTLD_NODELETE)) return handle;
    return static_cast<void*>(nullptr);
}();
} // namespace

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
           "leak:libQt6WebEngineCore.so\n"
           "leak:libsane-test.so\n"
           // Blocks the sanitizer runtime allocates for the threads of those libraries.
           "leak:libasan.so\n";
}
