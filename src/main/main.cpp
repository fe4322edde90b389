#include "main/cli.h"
#include "platform/env.h"

int main(int argc, char** argv) { return cm::runMain(plat::args(argc, argv)); }
