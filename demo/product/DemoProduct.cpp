// The demo's stand-in for a product: it prints its version and every argument
// it was started with, one per line, so that a relaunch can be checked by eye
// and by tests.
#include <cstdio>

#ifndef KESTROVA_DEMO_VERSION
#define KESTROVA_DEMO_VERSION "1"
#endif

int main(int argc, char* argv[])
{
    std::printf("Demo product version %s\n", KESTROVA_DEMO_VERSION);
    for (int i = 0; i < argc; ++i)
    {
        std::printf("argv[%d]: %s\n", i, argv[i]);
    }
    return 0;
}
