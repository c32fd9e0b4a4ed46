// fontconfig keeps its pattern caches until the process ends (Qt's font database hands them over
// at exit); the leak checker would count them as ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
