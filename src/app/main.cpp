// rondelmark: the desktop application.
#include <cstdio>

int main()
{
    std::puts("rondelmark");
    return 0;
}
