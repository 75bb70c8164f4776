// The loopback gateway fake as a process of its own, for tests that need it in another
// process (another user's gateway, a launched application, the real program): writes its
// port into the config file named by the first argument (when given), prints its base
// address on one line, then serves until its standard input closes. GET /__calls answers
// the requests it has seen, as "METHOD /path" texts.

#include <iostream>
#include <string>

#include "fakes/gateway_fake.hpp"

using qlr::testing::FakeGateway;

int main(int argc, char** argv) {
    FakeGateway fake;
    fake.edit([](FakeGateway::State& s) {
        s.keys = nlohmann::json::array({{{"id", 1}, {"platform", "groq"}, {"enabled", true}}});
        s.models = nlohmann::json::array({
            {{"id", 7}, {"platform", "google"}, {"modelId", "gemma-4-31b-it"}},
            {{"id", 5}, {"platform", "groq"}, {"modelId", "llama-3.3-70b-versatile"}},
            {{"id", 9}, {"platform", "kilo"}, {"modelId", "kilo/chat-model:free"}},
        });
    });
    fake.server.svr.Get("/__calls", [&fake](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json(fake.calls()).dump(), "application/json");
    });
    std::string base = fake.start();
    if (argc > 1) fake.write_config(argv[1]);
    std::cout << base << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
