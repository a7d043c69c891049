/*
 * Process entry point: passes the arguments and embedded assets to program_entry.
 */
#include "core/embedded_assets.h"
#include "linux/gtk_app.h"

int main(int argc, char** argv) {
    return rizori::linux_shell::program_entry(argc, argv, rizori::embedded_asset_table());
}
