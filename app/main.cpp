/*
 * Passes the arguments to app::run and exits with its result.
 */
#include "shell.hpp"

int main(int argc, char** argv) { return zuvi::app::run(argc, argv); }
