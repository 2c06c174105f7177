// The program's entry: start-up of the application with its task engine.

#include "app/ui/window/application.h"

int main(int argc, char** argv) { return kovra::run_application(argc, argv, kovra::StartupOptions{}); }
