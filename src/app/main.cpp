// vellumo: the clipboard-history tray application.

#include "app/VellumoRun.h"
#include "model/HeapRelease.h"

int main(int argc, char** argv) {
    // Before anything is allocated: every large buffer from the start is a mapping of its own.
    heaprelease::keepLargeBlocksInOwnMappings();
    return runVellumo(argc, argv);
}
