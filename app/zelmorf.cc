/*
 * Hands the command line to Main, which ends the program itself.
 */
#include "app/main.h"

int main(int argc, char** argv) { Main(argc, argv); }
