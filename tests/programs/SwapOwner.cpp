// Owns a swapped-in model server the way the app does, says so, then waits to
// be killed. usage: swap_owner MODEL PORT (PORT stands for 8080); prints the
// swap's answer on a line of its own.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Fleet/VivirovModelSwapper.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::map<int, int> ports{{vivirov::VivirovModelSwapper::kPort, std::stoi(argv[2])}};
    vivirov::LocalServerPorts::ScopedOverride redirect(ports);
    const std::string answer = vivirov::VivirovModelSwapper::swapModel(argv[1], 4096);
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}
