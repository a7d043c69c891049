// The shell with the probe page embedded in place of the front end; everything else is the
// program itself. It names the page bridge's secret on standard output, so a test can hand it to
// a foreign frame and see that knowing it is not enough.
#include <iostream>
#include <span>
#include <string_view>

#include "core/assets.h"
#include "linux/gtk_app.h"

namespace rizori::probe {
const AssetTable& embedded_asset_table();
}

int main(int argc, char** argv) {
    return rizori::linux_shell::program_entry(
        argc, argv, rizori::probe::embedded_asset_table(),
        [](std::string_view secret) { std::cout << "bridge secret " << secret << std::endl; });
}
