#include "cli/cli_options.h"
int main() { return 0; }
