// Leaks the sanitizer build reports that are not faults: the font library keeps caches that it
// never frees, and the guard's named mutexes live as long as the process by design (they are
// released with it, never closed), so a run that ends through the orderly halt leaves them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:win::CreateMutexA\n";
}
