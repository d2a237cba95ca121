// vellumo: the clipboard-history tray application.

#include "app/VellumoRun.h"

int main(int argc, char** argv) {
    return runVellumo(argc, argv);
}
