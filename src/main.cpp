// Process entry: picks the mode from the command line and runs it.
#include "core/ui/background.h"
#include "station/window/app.h"

int main(int argc, char **argv)
{
    return ravelk::finish_process(ravelk::main_entry(argc, argv, ravelk::default_entry_points()));
}
