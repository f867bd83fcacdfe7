// A stand-in for the product left running while it is updated: it runs until killed.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
