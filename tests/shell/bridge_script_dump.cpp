// Prints the page's bridge script for the key given, for bridge_script_test.mjs to run.
#include <cstdio>

#include "shell/bridge_script.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    const std::string js = qlr::shell::bridge_script(argv[1]);
    std::fwrite(js.data(), 1, js.size(), stdout);
    return 0;
}
