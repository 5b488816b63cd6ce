/*
 * Passes the command line to PptoMain and returns its status.
 */
#include "host/cli.h"

int main(int argc, char** argv) { return ppto::PptoMain(argc, argv); }
