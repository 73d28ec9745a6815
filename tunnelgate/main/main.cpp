/*
 * Process entry: passes the argument vector to tunnelgate_main and returns its code.
 */
#include "tunnelgate/main/entry_point.h"

int main(int argc, char** argv) { return tunnel_gate::tunnelgate_main(argc, argv); }
