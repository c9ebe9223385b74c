/*
 * Starts zelvik-sign with the process's standard streams; run_sign_tool gives the exit status.
 */
#include <iostream>

#include "zelvik/tools/sign_tree.hpp"

int main(int argc, char** argv) { return zelvik::tools::run_sign_tool(argc, argv, std::cout, std::cerr); }
