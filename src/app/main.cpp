/*
 * Hands control straight to the library, passing it no command-line arguments.
 */
#include "src/lib/run_application.h"

int main() { brevanto::lib::run_application(); }
