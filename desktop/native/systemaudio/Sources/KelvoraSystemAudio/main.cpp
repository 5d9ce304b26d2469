// KelvoraSystemAudio: system-audio capture and the meeting watchers of the desktop app.

#include <string>
#include <vector>

#include "app/Modes.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    kelvora::runHelper(args);
}
