#include <cstdio>

int main()
{
    std::puts("QuendleClient");
    return 0;
}
