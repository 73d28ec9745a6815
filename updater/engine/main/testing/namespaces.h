// The updater's ports (8005, 4712, 50050) and paths (/run/stramo,
// /run/podman, /data/stramo) are fixed in the program. A program that runs
// the updater as a whole process therefore runs itself in network and mount
// namespaces of its own (as root), so those ports and paths are its own and
// such programs can run side by side.
#pragma once

namespace updater::vehicle_world {

// Call first thing in main. Outside the namespaces it runs the program again
// inside them (loopback up, empty tmpfs over the three folders) with the same
// arguments and does not return; inside them it returns at once.
void reRunInNamespaces(int argc, char** argv);

}  // namespace updater::vehicle_world
