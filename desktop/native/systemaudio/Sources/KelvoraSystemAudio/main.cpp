// KelvoraSystemAudio: system-audio capture and the meeting watchers of the desktop app.

#include <string>
#include <vector>

#include "app/Modes.h"
#include "platform/HeldSignals.h"

int main(int argc, char** argv) {
    // Before anything else: a stop asked for while the helper starts waits for the mode's
    // handler instead of ending the process by the signal's default action.
    kelvora::holdStopSignals();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    kelvora::runHelper(args);
}
