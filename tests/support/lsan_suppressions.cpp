// Leaks the sanitizer build reports that are not ours: the font library keeps caches that it never
// frees, and a child process that ends through exit would otherwise fail on them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
