// VANDREL: the desktop program. It takes no command-line arguments and ignores any it is given.
#include "src/lib/startup.h"

int main() { return vandrel::run(); }
