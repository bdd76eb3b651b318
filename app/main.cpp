#include "ui/QuilloApp.h"

int main(int argc, char** argv) { return runQuillo(argc, argv); }
