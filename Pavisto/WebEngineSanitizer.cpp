// Linked into the programs that run the web engine, in a sanitizer build. The engine's own code
// frees some objects through a base type of another size, which AddressSanitizer would stop the
// program for; that check stays on in every other program.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
