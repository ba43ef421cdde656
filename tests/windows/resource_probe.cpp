// A Windows GUI program that carries zarn_vpn's resources and does nothing else: the resource
// tests read the version, the manifest and the icon back from it, as Windows would from zarn_vpn.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 0;
}
