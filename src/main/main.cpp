/*
 * Hands the command line to cm::runMain and exits with its result.
 */
#include "main/cli.h"
#include "platform/env.h"
#include "platform/pages.h"

int main(int argc, char** argv) {
  plat::largeBlocksFromSystem();
  return cm::runMain(plat::args(argc, argv));
}
