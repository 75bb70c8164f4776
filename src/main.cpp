/*
 * Hands control to qlr::run_app and exits with status 0 after it returns.
 */
#include "lib/run_app.hpp"

int main() { qlr::run_app(); }
