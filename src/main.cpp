/*
 * Hands the command line to processMain, whose result becomes the exit status.
 */
#include "cli/main_entry.h"

int main(int argc, char** argv) { return vorn::cli::processMain(argc, argv); }
