// The loopback translation fake as a process of its own, for tests that drive the real
// program: it answers the free web translation's route, turning every line into a Korean
// line ("번역: <line>"), after an optional delay in milliseconds (the first argument). It
// prints its base address on one line, then one line per request it served ("GET /path"),
// and serves until its standard input closes.

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "fakes/translation_fake.hpp"

using qlr::testing::FakeTranslator;

int main(int argc, char** argv) {
    const auto delay = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 0);
    std::mutex out;
    FakeTranslator fake;
    fake.on("/translate_a/single", [&](const httplib::Request& req) {
        std::string text = req.get_param_value("q");
        std::ostringstream korean;
        std::istringstream in(text);
        bool first = true;
        for (std::string line; std::getline(in, line); first = false)
            korean << (first ? "" : "\n") << (line.empty() ? "" : "번역: " + line);
        if (!text.empty() && text.back() == '\n') korean << "\n";
        nlohmann::json answer = nlohmann::json::array({nlohmann::json::array({nlohmann::json::array({korean.str(), text})})});
        {
            std::lock_guard l(out);
            std::cout << req.method << " " << req.path << std::endl;
        }
        return FakeTranslator::Reply{200, answer.dump(), "application/json", delay};
    });
    std::cout << fake.start() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
