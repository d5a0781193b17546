/*
 * Hands the Linux GTK platform builder and the arguments to app::run.
 */
#include "app/run.h"
#include "platform/linux/platform.h"

int main(int argc, char** argv) { return app::run(platform::linux_gtk::build, argc, argv); }
