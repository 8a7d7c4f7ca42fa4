// A child for the fatal-path test: reports one fatal error and ends by fast-fail.
#include "src/lib/fatal.h"

int main() { brevanto::lib::fatal_error("the probe gives up"); }
