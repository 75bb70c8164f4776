// The fake relay as a program of its own, for the end-to-end tests: prints its base
// address on the first line and serves until its standard input closes.

#include <iostream>
#include <string>

#include "fakes/relay_fake.hpp"

int main() {
    qlr::testing::FakeRelay relay;
    std::cout << relay.start() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
