// A child for the uncaught-exception test: linked as the program is, with the demangler's
// stand-in, it lets an exception escape main.
#include <stdexcept>

int main() { throw std::runtime_error("the probe throws"); }
