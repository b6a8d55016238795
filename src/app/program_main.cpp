// The zoziveded executable: the desktop shell.
#include "app/startup.h"

int main(int argc, char** argv) {
  zoz::app::run(zoz::app::ShellKind::desktop, argc, argv);
}
